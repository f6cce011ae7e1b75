// The configuration hashes: every digest is checked against a one-shot
// SHA-256 of the byte string built here from the sections' bytes.
#include "records/options.pb.h"
#include "hashes/bad_part_sectors.h"
#include "hashes/hash_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

const std::string kCvpIoPlaceholder = ASM2_CVP_IO_HASH_PLACEHOLDER;
const std::string kHpioCramPlaceholder = ASM2_HPIO_CRAM_HASH_PLACEHOLDER;
constexpr std::uint32_t kUnits[5] = {3363, 3363, 2559, 3363, 3363};

// The IO share of a section of a sector with `units` units per split part
// for the HPIO hash: the low K bits of each of the first five parts, then
// the later parts whole.
std::string io_share(const POF_ISECTION& section, std::int32_t units)
{
    std::string out;
    const auto& parts = section.get_type().get_parts();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const char* data = reinterpret_cast<const char*>(section.get_data()) + parts[k].byte_offset;
        if (k >= 5) {
            out.append(data, parts[k].num_bytes);
            continue;
        }
        const std::uint32_t io_bits = kUnits[k] * (parts[k].num_bits / kUnits[k] - units);
        out.append(data, io_bits / 8);
        if (io_bits % 8 != 0) out.push_back(static_cast<char>(data[io_bits / 8] & ((1 << (io_bits % 8)) - 1)));
    }
    return out;
}

// The HPIO share: the rest of each of the first five parts, the boundary
// byte's high bits first.
std::string hpio_share(const POF_ISECTION& section, std::int32_t units)
{
    std::string out;
    const auto& parts = section.get_type().get_parts();
    for (std::size_t k = 0; k < parts.size() && k < 5; ++k) {
        const char* data = reinterpret_cast<const char*>(section.get_data()) + parts[k].byte_offset;
        const std::uint32_t io_bits = kUnits[k] * (parts[k].num_bits / kUnits[k] - units);
        if (io_bits % 8 != 0) out.push_back(static_cast<char>(data[io_bits / 8] & (0xFF << (io_bits % 8))));
        const std::uint32_t skip = (io_bits + 7) / 8;
        out.append(data + skip, parts[k].num_bytes - skip);
    }
    return out;
}

std::string options_hex(const PB::OPTIONS& options, const std::string& tail = "")
{
    std::string bytes = options.SerializeAsString() + tail;
    std::string hex;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

void add_hssi(PB::OPTIONS& options, std::uint32_t x0, std::uint32_t x1, const char* druvel, bool cvp,
              PB::OPTIONS_SECTOR_TYPE type = PB::OPTIONS_SECTOR_TYPE_HSSI)
{
    auto* s = options.add_sectors();
    s->set_type(type);
    s->set_x0(x0);
    s->set_x1(x1);
    s->set_druvel_type(druvel);
    if (cvp) s->set_cvp_enable(true);
}

std::string options_section(const PB::OPTIONS& options, const std::string& tail = "")
{
    return "vsection { name: \"OPTIONS\" group: 1 type: 10 hex: \"" + options_hex(options, tail) + "\" }\n";
}

// Digest calls that fail.
EVP_MD_CTX* no_context() { return nullptr; }
int failing_init(EVP_MD_CTX*, const EVP_MD*, ENGINE*) { return 0; }
int failing_update(EVP_MD_CTX*, const void*, std::size_t) { return 0; }
int failing_final(EVP_MD_CTX*, unsigned char*, unsigned int*) { return 0; }

ASM2_DIGEST_OPS ops_with(const char* failing)
{
    ASM2_DIGEST_OPS ops = asm2_digest_ops();
    const std::string f = failing;
    if (f == "ctx_new") ops.ctx_new = &no_context;
    if (f == "init") ops.init = &failing_init;
    if (f == "update") ops.update = &failing_update;
    if (f == "final") ops.final = &failing_final;
    return ops;
}

}  // namespace

// ------------------------------------------------------------ digest routine

TEST(HashRoutine, DigestsTheChunksInOrderAsOneMessageInLowerCase)
{
    const std::string a = "configuration", b(5000, '\xA5');
    std::string text = "unchanged";
    ASSERT_TRUE(asm2_calculate_sha256_incremental_hash(
        {{reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
         {nullptr, 0},
         {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}},
        text));
    EXPECT_EQ(text, expected_sha256(a + b, false));
    ASSERT_TRUE(asm2_calculate_sha256_incremental_hash({}, text));
    EXPECT_EQ(text, expected_sha256("", false));
    EXPECT_EQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashRoutine, AFailedCallLeavesTheTextAndSaysWhich)
{
    const struct {
        const char* failing;
        const char* line;
    } cases[] = {
        {"init", "EVP_DigestInit_ex Failed - return_val:0"},
        {"update", "EVP_DigestUpdate Failed - return_val:0"},
        {"final", "EVP_DigestFinal_ex Failed - return_val:0"},
    };
    const std::uint8_t byte = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        msg_clear_recorded();
        const ASM2_DIGEST_OPS ops = ops_with(c.failing);
        asm2_set_digest_ops(&ops);
        std::string text = "unchanged";
        EXPECT_FALSE(asm2_calculate_sha256_incremental_hash({{&byte, 1}}, text));
        EXPECT_EQ(text, "unchanged");
        const auto lines = msg_recorded_debug();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, c.line);
        EXPECT_EQ(lines.back().level, 2);
        asm2_set_digest_ops(nullptr);
    }
    const ASM2_DIGEST_OPS ops = ops_with("ctx_new");
    asm2_set_digest_ops(&ops);
    std::string text;
    EXPECT_INTERNAL_ERROR(asm2_calculate_sha256_incremental_hash({}, text), "ctx != nullptr");
    asm2_set_digest_ops(nullptr);
}

TEST(HashRoutine, IoShareOfASplitPart)
{
    const struct {
        std::uint32_t part, bits;
        std::int32_t units;
        std::uint32_t io_bits;
    } cases[] = {
        {0, 6726, 1, 3363},   // a boundary byte (3363 mod 8 = 3)
        {1, 30272, 1, 26904}, // a multiple of 8: no boundary byte
        {2, 7677, 1, 5118},   // part 2 counts units of 2559 bits
        {2, 7677, 0, 7677},   // nothing for the HPIO hash but the rest
        {3, 3363, 1, 0},      // everything for the HPIO hash
        {4, 3370, 0, 3363},   // bits beyond the last whole unit go to the HPIO hash
    };
    for (const auto& c : cases) EXPECT_EQ(asm2_hpsio_io_bits(c.part, c.bits, c.units), c.io_bits) << c.part;
}

// ------------------------------------------------------------ CVP

TEST_F(HASHES, CvpOfThePctrlSectorCoversItsBeadbusAndAvmm2Sections)
{
    make_sectors({.pctrl_0_0 = true});
    asm2_do_cvp_hash(m_device, *m_chip);
    const std::string expected = bytes(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::BEADBUS) +
                                 bytes(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::AVMM2);
    EXPECT_EQ(received().cvp_hash, expected_sha256(expected, false));
    EXPECT_TRUE(debug_printed("  CVP_HASH: PCTRL_0_0 has 3 section"));
    EXPECT_TRUE(debug_printed("    CVP_HASH:section 2 of type avmm2 has 32 bytes data"));
}

TEST_F(HASHES, CvpIsNotSupportedWithAPctrlSectorOnlyAt_1_1)
{
    make_sectors({.pctrl_1_1 = true});
    chip_from([] {
        PB::OPTIONS o;
        add_hssi(o, 0, 0, "ftile", true);
        return options_section(o);
    }());
    asm2_do_cvp_hash(m_device, *m_chip);
    EXPECT_EQ(received().cvp_hash, kCvpIoPlaceholder);
    EXPECT_TRUE(debug_printed("      CVP is not supported "));
}

TEST_F(HASHES, CvpTileIsTheLastHssiSectorWithCvpEnabled)
{
    PB::OPTIONS o;
    add_hssi(o, 0, 0, "ftile", true);
    add_hssi(o, 1, 0, "ftile", true);                                  // wins
    add_hssi(o, 0, 0, "ftile", false);                                 // CVP not enabled
    add_hssi(o, 0, 0, "ftile", true, PB::OPTIONS_SECTOR_TYPE_IO);     // not an HSSI sector
    chip_from(options_section(o));
    asm2_do_cvp_hash(m_device, *m_chip);
    const std::string expected = all_bytes(POF_SECTOR::HSSI, 1, 0, "ftile") + all_bytes(POF_SECTOR::AIB, 1, 0);
    EXPECT_EQ(received().cvp_hash, expected_sha256(expected, false));
    EXPECT_TRUE(debug_printed("ASM2 PGM OPTION DATA : sector_type - HSSI , x0 - 1 , x1 - 0 , cvp_enable - 1 , "
                              "druvel_type - ftile "));
    EXPECT_TRUE(debug_printed("CVP_HASH: found HSSI and AIB instances at 1,0"));
}

// The options name an HSSI tile that is not there: the tile of the current
// part's HSSI_0_0 stands in; the AIB sector is still the one at the
// options' coordinates.
TEST_F(HASHES, CvpFallsBackToTheCurrentPartsFirstHssiTile)
{
    PB::OPTIONS o;
    add_hssi(o, 0, 0, "etile", true);  // HSSI (0,0) is placed as "ftile"
    chip_from(options_section(o));
    ASSERT_TRUE(DMGR_UTILITY::set_current_part("VX100-F25C3"));  // HSSI_0_0 is "ftile"
    asm2_do_cvp_hash(m_device, *m_chip);
    const std::string expected = all_bytes(POF_SECTOR::HSSI, 0, 0, "ftile") + all_bytes(POF_SECTOR::AIB, 0, 0);
    EXPECT_EQ(received().cvp_hash, expected_sha256(expected, false));
}

TEST_F(HASHES, CvpStoresThePlaceholderWhenNoTileIsFound)
{
    PB::OPTIONS named;
    add_hssi(named, 0, 0, "etile", true);
    PB::OPTIONS valid;
    add_hssi(valid, 0, 0, "ftile", true);
    const struct {
        const char* name;
        std::string design;
        bool current_part;
    } cases[] = {
        // Without a current device the fallback is skipped.
        {"no current device", options_section(named), false},
        // Without options the AIB sector is looked for at (-1, -1).
        {"no options section", "", true},
        // A section that does not parse contributes nothing, not even the
        // entries read before the fault.
        {"options do not parse", options_section(valid, "\xff"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip_from(c.design);
        DMGR_UTILITY::clear_current_device();
        if (c.current_part) {
            ASSERT_TRUE(DMGR_UTILITY::set_current_part("VX100-F25C3"));
        }
        asm2_do_cvp_hash(m_device, *m_chip);
        EXPECT_EQ(received().cvp_hash, kCvpIoPlaceholder);
    }
    // The same options without the fault name a tile that hashes.
    chip_from(options_section(valid));
    asm2_do_cvp_hash(m_device, *m_chip);
    EXPECT_NE(received().cvp_hash, kCvpIoPlaceholder);
}

TEST_F(HASHES, ConstantKnobsStoreThePlaceholders)
{
    cfg_set_value("asm_constant_cvp_hash", "on");
    cfg_set_value("asm_constant_hpsio_hash", "on");
    cfg_set_value("asm_constant_cram_hash", "on");
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
    for (bool pctrl : {true, false}) {
        make_sectors({.pctrl_0_0 = pctrl});
        asm2_do_cvp_hash(m_device, *m_chip);
        EXPECT_EQ(received().cvp_hash, kCvpIoPlaceholder);
    }
    asm2_do_io_hash(m_device);
    asm2_do_hpio_hash(m_device);
    EXPECT_EQ(asm2_do_cram_hash(m_device), kHpioCramPlaceholder);
    EXPECT_EQ(received().io_hash, kCvpIoPlaceholder);
    EXPECT_EQ(received().hpio_hash, kHpioCramPlaceholder);
    EXPECT_EQ(received().cram_hash, kHpioCramPlaceholder);
}

// ------------------------------------------------------------ IO and HPIO

TEST_F(HASHES, IoCoversEveryIoAndPioSectorInUpperCase)
{
    asm2_do_io_hash(m_device);
    const std::string expected =
        all_bytes(POF_SECTOR::IO, 0, 1) + all_bytes(POF_SECTOR::IO, 0, 2) + all_bytes(POF_SECTOR::PIO, 2, 0);
    const std::string hash = expected_sha256(expected, true);
    EXPECT_EQ(received().io_hash, hash);
    EXPECT_TRUE(debug_printed("  IO_HASH: process sector N/A x0=0,x1=2, n_sections=2"));
    EXPECT_TRUE(debug_printed("    IO_HASH: process section cff with n_byte=6440"));
    EXPECT_TRUE(debug_printed("    IO_HASH value: " + hash.substr(0, 2) + " " + hash.substr(2, 2) + " " +
                              hash.substr(4, 2) + " " + hash.substr(6, 2) + " " + hash.substr(8, 2) + " " +
                              hash.substr(10, 2) + " " + hash.substr(12, 2) + " " + hash.substr(14, 2)));
}

TEST_F(HASHES, IoStoresThePlaceholderWithoutIoSectors)
{
    make_sectors({.io_sectors = false});
    asm2_do_io_hash(m_device);
    EXPECT_EQ(received().io_hash, kCvpIoPlaceholder);
}

// A whole sector listed for the hard processor: absent from the IO hash,
// whole in the HPIO hash, after the HNOC (1,0) blocks nocjq8_hps_fn and
// nocssmpll (AVMM2 words 0-3 and 4-7).
TEST_F(HASHES, AWholeSectorMovesFromTheIoToTheHpioHash)
{
    chip_from("hpsio { sector { x0: 0 x1: 2 units: -1 } }\n");
    asm2_do_io_hash(m_device);
    asm2_do_hpio_hash(m_device);
    EXPECT_EQ(received().io_hash,
              expected_sha256(all_bytes(POF_SECTOR::IO, 0, 1) + all_bytes(POF_SECTOR::PIO, 2, 0), true));
    const std::string noc = bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AVMM2).substr(0, 32);
    EXPECT_EQ(received().hpio_hash, expected_sha256(noc + all_bytes(POF_SECTOR::IO, 0, 2), true));
}

// One unit of each split part of IO (0,1) for the hard processor: the parts
// split at bit 3363 (boundary byte), 26904 (byte boundary), 5118 (boundary
// byte) and 0; the sixth part stays whole in the IO hash. Two list entries
// add nocjq8_io96b3_fn (AXI4LITE words 0-3) to the blocks.
TEST_F(HASHES, ASplitSectorSharesItsPartsBetweenIoAndHpio)
{
    chip_from("hpsio { sector { x0: 0 x1: 1 units: 1 } sector { x0: 0 x1: 2 units: -1 } }\n");
    asm2_do_io_hash(m_device);
    asm2_do_hpio_hash(m_device);
    const POF_ISECTION& cff = *sector(POF_SECTOR::IO, 0, 1).get_section_by_kind(POF_SECTION::CFF);
    EXPECT_EQ(io_share(cff, 1).size(), 421u + 3363 + 640 + 8);
    EXPECT_EQ(received().io_hash, expected_sha256(io_share(cff, 1) + all_bytes(POF_SECTOR::PIO, 2, 0), true));
    const std::string noc = bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AVMM2).substr(0, 32) +
                            bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AXI4LITE).substr(0, 16);
    EXPECT_EQ(received().hpio_hash, expected_sha256(noc + hpio_share(cff, 1) + all_bytes(POF_SECTOR::IO, 0, 2), true));
}

TEST_F(HASHES, HpioNeedsAListOrTheUibFlagAndItsFamilies)
{
    // Nothing listed, flag clear: nothing stored.
    asm2_do_hpio_hash(m_device);
    EXPECT_FALSE(received().hpio_hash);

    chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
    for (const char* family : {"wyvor", "brenic"}) {
        m_device.family = family;
        asm2_do_hpio_hash(m_device);
        EXPECT_FALSE(received().hpio_hash) << family;
    }
    m_device.family = "teskar";
    cfg_set_value("ASM2_ENABLE_HPIO_HASH", "off");
    asm2_do_hpio_hash(m_device);
    EXPECT_FALSE(received().hpio_hash);
    cfg_clear_value("ASM2_ENABLE_HPIO_HASH");
    asm2_do_hpio_hash(m_device);
    EXPECT_TRUE(received().hpio_hash);
}

// With the UIB flag: the blocks nocjq8_hps_fn and nocjq8_io96b3_fn of HNOC
// (1,0), then every section of UIB (1,0).
TEST_F(HASHES, HpioWithTheUibFlagHashesTheUibSector)
{
    chip_from("hpsio { uib: true }\n");
    asm2_do_hpio_hash(m_device);
    const std::string noc = bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AVMM2).substr(0, 16) +
                            bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AXI4LITE).substr(0, 16);
    EXPECT_EQ(received().hpio_hash, expected_sha256(noc + all_bytes(POF_SECTOR::UIB, 1, 0), true));
    EXPECT_TRUE(debug_printed("HPIO HBM hashing at x0y1 at section #1"));
}

// An entry consumed after the UIB sector set the pending count to 0 leaves
// one that matches nothing: a second pass hashes the HNOC blocks and the
// UIB sector again, then ends (the UIB sector clears the count).
TEST_F(HASHES, HpioPassesRepeatUntilNothingIsPending)
{
    chip_from("hpsio { uib: true sector { x0: 0 x1: 1 units: -1 } sector { x0: 5 x1: 5 units: -1 } }\n");
    asm2_do_hpio_hash(m_device);
    const std::string noc = bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AVMM2).substr(0, 16) +
                            bytes(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AXI4LITE).substr(0, 16);
    const std::string uib = all_bytes(POF_SECTOR::UIB, 1, 0);
    EXPECT_EQ(received().hpio_hash,
              expected_sha256(noc + uib + all_bytes(POF_SECTOR::IO, 0, 1) + noc + uib, true));
}

// An entry that matches no sector would keep the passes going for ever:
// they stop after the pass that consumed nothing, and nothing is stored.
TEST_F(HASHES, HpioStopsAfterAPassThatConsumedNothing)
{
    chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } sector { x0: 5 x1: 5 units: -1 } }\n");
    asm2_do_hpio_hash(m_device);
    EXPECT_FALSE(received().hpio_hash);
    EXPECT_TRUE(debug_printed("HPIO_HASH: 1 HPS IO entries match no sector; no hash is stored"));
}

// ------------------------------------------------------------ CRAM

TEST_F(HASHES, CramCoversTheCoreCramSectionsWhenTheProjectAsksForIt)
{
    const struct {
        const char* assignment;
        bool on;
    } cases[] = {{"ON", true}, {" yes ", true}, {"true", true}, {"OFF", false}, {"", false}, {nullptr, false}};
    const std::string expected = expected_sha256(
        bytes(POF_SECTOR::CORE, 0, 0, POF_SECTION::CRAM) + bytes(POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment ? c.assignment : "(not set)");
        chip_from("");
        acf_clear_values();
        if (c.assignment) acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, c.assignment);
        const std::string text = asm2_do_cram_hash(m_device);
        EXPECT_EQ(text, c.on ? expected : kHpioCramPlaceholder);
        EXPECT_EQ(received().cram_hash, c.on ? std::optional<std::string>(expected) : std::nullopt);
    }
    chip_from("");
    cfg_set_value("ASM2_ENABLE_CRAM_HASH", "off");
    EXPECT_EQ(asm2_do_cram_hash(m_device), kHpioCramPlaceholder);
    EXPECT_FALSE(received().cram_hash);
}

TEST_F(HASHES, CramAssignmentIsReadUnderTheReadLock)
{
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    ACF_MANAGER* manager = ACF_MANAGER::get_acf_manager();
    read_lock(manager, 1);  // held by the caller: used, not taken or released again
    asm2_do_cram_hash(m_device);
    EXPECT_TRUE(manager->is_read_locked());
    read_unlock(manager);
    EXPECT_FALSE(manager->is_read_locked());
    EXPECT_TRUE(received().cram_hash);

    acf_set_manager_available(false);
    EXPECT_INTERNAL_ERROR(asm2_do_cram_hash(m_device), "Unable to get acf manager handle.");
    acf_set_manager_available(true);
}

// ------------------------------------------------------------ failures

TEST_F(HASHES, AMissingSectorListOrContextIsAnInternalError)
{
    chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    m_device.sectors = nullptr;
    EXPECT_INTERNAL_ERROR(asm2_do_cvp_hash(m_device, *m_chip), "sectors != NULL");
    EXPECT_INTERNAL_ERROR(asm2_do_io_hash(m_device), "sectors != NULL");
    EXPECT_INTERNAL_ERROR(asm2_do_hpio_hash(m_device), "sectors != NULL");
    EXPECT_INTERNAL_ERROR(asm2_do_cram_hash(m_device), "sectors != NULL");
    m_device.sectors = m_sectors.get();

    const ASM2_DIGEST_OPS ops = ops_with("ctx_new");
    asm2_set_digest_ops(&ops);
    EXPECT_INTERNAL_ERROR(asm2_do_io_hash(m_device), "ctx != nullptr");
    EXPECT_INTERNAL_ERROR(asm2_do_hpio_hash(m_device), "ctx != nullptr");
    EXPECT_INTERNAL_ERROR(asm2_do_cram_hash(m_device), "ctx != nullptr");
}

// A failed digest call: CVP, IO and CRAM store their placeholders, HPIO
// stores nothing.
TEST_F(HASHES, DigestFailuresStorePlaceholdersOrNothing)
{
    make_sectors({.pctrl_0_0 = true});
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    for (const char* failing : {"init", "update", "final"}) {
        SCOPED_TRACE(failing);
        chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
        const ASM2_DIGEST_OPS ops = ops_with(failing);
        asm2_set_digest_ops(&ops);
        asm2_do_cvp_hash(m_device, *m_chip);
        asm2_do_io_hash(m_device);
        asm2_do_hpio_hash(m_device);
        asm2_do_cram_hash(m_device);
        asm2_set_digest_ops(nullptr);
        EXPECT_EQ(received().cvp_hash, kCvpIoPlaceholder);
        EXPECT_EQ(received().io_hash, kCvpIoPlaceholder);
        EXPECT_FALSE(received().hpio_hash);
        EXPECT_EQ(received().cram_hash, kHpioCramPlaceholder);
    }
    EXPECT_TRUE(debug_printed("    Error: IO_HASH: EVP_DigestUpdate failed - return_val:0"));
    EXPECT_TRUE(debug_printed("    Error: CVP_HASH: CALCULATE_SHA256_INCREMENTAL_HASH failed - return_val:0"));
    EXPECT_TRUE(debug_printed("CRAM Hash Calculation Failed"));
}

// Unit counts of the host's list are checked against every split part, and
// a hard-NoC block's layout against its section, before anything is read.
TEST_F(HASHES, SplitsAndBlockLayoutsOutsideTheirSectionsAreInternalErrors)
{
    // Part 0 holds two units, part 3 one.
    const struct {
        const char* units;
        const char* error;
    } cases[] = {
        {"3", "HPS IO units 3 of sector IO_0_1 do not fit part 0 of section cff (2 units)"},
        {"2", "HPS IO units 2 of sector IO_0_1 do not fit part 3 of section cff (1 units)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        chip_from(std::string("hpsio { sector { x0: 0 x1: 1 units: ") + c.units + " } }\n");
        EXPECT_INTERNAL_ERROR(asm2_do_io_hash(m_device), c.error);
        EXPECT_INTERNAL_ERROR(asm2_do_hpio_hash(m_device), c.error);
    }

    // nocssmpll covers AVMM2 bytes 16-31 of HNOC (1,0).
    make_sectors({.hnoc_avmm2_bytes = 16});
    chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
    EXPECT_INTERNAL_ERROR(asm2_do_hpio_hash(m_device), "Block nocssmpll of sector HNOC_1_0 lies outside its avmm2 section");
}

// A programming-file layer whose parts lie outside their section (or whose
// bits do not fit their bytes) is caught before a byte is read.
TEST_F(HASHES, PartsOutsideTheirSectionsAreInternalErrors)
{
    std::int32_t io = -1;
    for (std::int32_t i = 0; i < m_sectors->get_sector_count(); ++i) {
        const POF_ITYPE_SECTOR_ID& id = m_sectors->get_sector(i)->get_id();
        if (id.get_sector_type() == POF_SECTOR::IO && id.get_x0() == 0 && id.get_x1() == 1) io = i;
    }
    ASSERT_GE(io, 0);
    const auto& good = sector(POF_SECTOR::IO, 0, 1).get_section_by_kind(POF_SECTION::CFF)->get_type().get_parts();
    std::vector<POF_SECTION_PART> past_end = good;
    past_end[5].byte_offset = 6436;  // 8 bytes from 6436 in a section of 6440
    std::vector<POF_SECTION_PART> bits_past_bytes = good;
    bits_past_bytes[0].num_bytes = 800;  // 6726 bits
    chip_from("hpsio { sector { x0: 0 x1: 1 units: 0 } }\n");

    BAD_PART_SECTORS first(*m_sectors, io, POF_SECTION::CFF, past_end);
    m_device.sectors = &first;
    EXPECT_INTERNAL_ERROR(asm2_do_io_hash(m_device), "Part 5 of section cff of sector IO_0_1 lies outside the section");

    BAD_PART_SECTORS second(*m_sectors, io, POF_SECTION::CFF, bits_past_bytes);
    m_device.sectors = &second;
    for (auto hash : {&asm2_do_io_hash, &asm2_do_hpio_hash})
        EXPECT_INTERNAL_ERROR(hash(m_device), "Part 0 of section cff of sector IO_0_1 lies outside the section");

    // The same parts as the layer's: the hashes of the plain sector set.
    BAD_PART_SECTORS same(*m_sectors, io, POF_SECTION::CFF, good);
    m_device.sectors = &same;
    asm2_do_io_hash(m_device);
    const auto io_hash = received().io_hash;
    m_device.sectors = m_sectors.get();
    asm2_do_io_hash(m_device);
    EXPECT_EQ(io_hash, received().io_hash);
}

// A hard-NoC block of the HPIO hash with neither an AVMM2 nor an AXI4LITE
// area.
TEST_F(HASHES, AHashedNocBlockWithoutItsNamespaceIsAnInternalError)
{
    std::vector<std::string> errors;
    const std::unique_ptr<ASMMDB_ITYPE_FACTORY> factory(asmmdb_parse_type_factory(R"(
        family: "varlo"
        block_type {
          name: "nocssmpll"
          bit { name: "en" nspace: "AVMM" a0: 0 a1: 0 }
        }
        sector_type {
          name: "hnoc" kind: "HNOC"
          nspace { nspace: "AVMM" data_width: 8 add_width: 8 }
          pblock { uid: "nocssmpll" block_type: "nocssmpll"
                   area { nspace: "AVMM" first_address: 0 num_addresses: 1 first_data: 0 num_data: 1 } }
        }
        device { name: "tiny" sector { kind: "HNOC" x0: 1 x1: 0 sector_type: "hnoc" } })",
                                                                                    "tiny_asmm.ddb", &errors));
    ASSERT_TRUE(factory) << (errors.empty() ? "" : errors.front());
    m_device.type = factory->get_device_type(factory->get_symbols()->get_symbol("tiny"));
    ASSERT_NE(m_device.type, nullptr);
    chip_from("hpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
    EXPECT_INTERNAL_ERROR(asm2_do_hpio_hash(m_device), "false");
}
