/*
 * Writes section sets to files and memory streams, reads them back, and checks both the loaded
 * sets and the exact reasons for refusals. A test usually fills a set, sends it through a writing
 * helper into the test's directory, and reads it into a second set made from the same layout.
 * Damaged files start from a good one: either its raw bytes are changed, or its message is parsed,
 * edited and framed again so that the header still matches. Reading checks a file against the
 * target's placements, so the state of the target before the read matters as much as the file.
 */
#include "layout_fixture.h"

#include "common/test_dir.h"
#include "sectionfile/sectionfile.pb.h"

#include "support/tolvane_fstream.h"
#include "streamkit/vtl_zostream.h"

#include <zlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

// The number starts at -1, so a test can tell a reader that stored a number from one that left the
// object alone.
struct LEGACY final : POF_ILEGACY {
    std::int32_t number = -1;
    std::int32_t get_legacy_number() const override { return number; }
    void set_legacy_number(std::int32_t n) override { number = n; }
};

// Two sections at the edges of what data can be: one with a zero byte and 0xFF in it, one with no
// data. The explicit length 3 is needed because the literal would otherwise end at its leading
// zero byte.
struct TWO final : POF_IVSECTIONS {
    TEST_VSECTION a{"PROGRAMMING_SEQUENCE", std::string("\0\x01\xFF", 3)}, b{"EMPTY", ""};
    std::uint64_t size() const override { return 2; }
    const POF_IVSECTION& get(std::uint64_t i) const override { return i == 0 ? a : b; }
    std::uint32_t get_checksum() const override { return pof_vsections_checksum(*this); }
};

// Files are named relative to the test case's temporary directory.
std::string slurp(const std::string& name)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
    // so callers check the size or the contents.
    std::ifstream in(test_dir::path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::string& name, const std::string& bytes)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a caller reads it. An older file of the same name is replaced.
    std::ofstream(test_dir::path(name), std::ios::binary | std::ios::trunc) << bytes;
}

std::string gzip(const std::string& bytes)
{
    const std::string name = "gzip_helper.gz";
    {
        // The compressing stream writes to a path, so the bytes take a detour through a file. The
        // stream must be closed before the file is read back, or the end of the gzip data could be
        // absent.
        VTL_ZOFSTREAM out(test_dir::path(name).c_str(), 0x22, true, nullptr);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
    }
    return slurp(name);
}

// Each test gets its own layout and set. The set is built from the layout, which is therefore
// declared before it.
struct SOF_IO : ::testing::Test {
    std::unique_ptr<POF_ILAYOUT> layout = parse_layout(small_layout());
    std::unique_ptr<POF_ISECTORS> set = fresh_sectors(*layout);
    const POF_IIO_FACTORY& io = *pof_get_io_factory();
    const POF_ITRANSPORT_FACTORY& transports = *pof_get_transport_factory();

    // A placed set with patterned bytes, metadata and virtual sections.
    void fill(POF_ISECTORS& s)
    {
        // The placements come before the byte loop because enabling a location can give it
        // sections, which the loop must fill too. A failed ASSERT here leaves only this function,
        // not the calling test.
        ASSERT_TRUE(s.enable_location(POF_SECTOR::HSSI, 0, 0, "DX"));
        ASSERT_TRUE(s.mark_unused_location(POF_SECTOR::HSSI, 1, 0));
        ASSERT_TRUE(s.enable_location(POF_SECTOR::HSSI, 0, 2, "DY"));
        // The value runs on across sections instead of starting again, so swapped or shifted
        // sections show up. It wraps at 256: the bytes begin 38, 75, 112, 149, 186, 223, 4.
        std::uint8_t v = 1;
        for (int i = 0; i < s.get_sector_count(); ++i)
            for (int k = 0; k < s.get_sector(i)->get_section_count(); ++k) {
                POF_ISECTION& sec = *s.get_sector(i)->get_section(k);
                for (std::uint32_t b = 0; b < sec.get_num_bytes(); ++b) sec.get_data()[b] = v += 37;
            }
        s.set_creator("creator 1.0");
        s.set_device("VX100-PART");
        s.set_icd_device("vx100_icd");
        s.set_icd_version("7");
        s.set_title("Untitled");
        s.set_number(12);
        s.set_tag("SOF_1");
        s.set_project_hash("abcd");
        s.set_debug_text("dbg");
        s.set_ip_text("ip");
        s.set_option_number(3);
        s.set_region_name("root");
        // The hash begins with a zero byte and is given its length, so a writer or reader that
        // treated it as a C string would lose it.
        s.set_design_hash(std::string("\0\x01", 2));
        s.set_pofid(999);
        s.set_bootloader("boot");
        // The list is a temporary that is gone after this statement, while the tests read the
        // sections later through the set.
        s.set_vsections(TWO());
    }

    // For writes that are meant to succeed: any error text fails the test, besides the returned
    // result. Tests of failing writes call the factory directly.
    bool write_to(const POF_ISECTORS& s, const std::string& name, bool compressed, POF_ILEGACY* legacy)
    {
        const std::string path = test_dir::path(name);
        // The stream is declared before the transport, so at return the transport goes first and
        // the stream then finishes the file. Callers can read the file as soon as this returns.
        std::unique_ptr<std::ostream> out;
        if (compressed)
            out = std::make_unique<VTL_ZOFSTREAM>(path.c_str(), 0x22, true, nullptr, 16, -1, true);
        else
            out = std::make_unique<std::tolvane_ofstream>(path, std::ios::binary);
        std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(*out));
        std::string error;
        const bool ok = io.write(*t, s, legacy, false, -1, &error);
        EXPECT_EQ(error, "");
        return ok;
    }

    bool read_from(POF_ISECTORS& s, const std::string& name, POF_ILEGACY* legacy, std::string& error)
    {
        // Whether the file opened is not checked here; the reader gets the failed stream and has
        // to report it, which one of the tests below relies on.
        std::tolvane_ifstream in(test_dir::path(name), std::ios::binary);
        std::unique_ptr<POF_IINPUT_TRANSPORT> t(transports.create_input(in));
        return io.read(*t, s, legacy, 0, &error);
    }
};

// Compares what a file carries: section bytes, placements, metadata and virtual sections. Both
// sets must come from the same layout, since the sector count of the first is used to index the
// second.
void expect_same(const POF_ISECTORS& a, const POF_ISECTORS& b)
{
    EXPECT_EQ(all_bytes(a), all_bytes(b));
    for (int i = 0; i < a.get_sector_count(); ++i) {
        EXPECT_EQ(a.get_sector(i)->get_id().get_druvel_type(), b.get_sector(i)->get_id().get_druvel_type()) << i;
        EXPECT_EQ(a.get_sector(i)->is_in_use(), b.get_sector(i)->is_in_use()) << i;
    }
    EXPECT_EQ(a.get_creator(), b.get_creator());
    EXPECT_EQ(a.get_device(), b.get_device());
    EXPECT_EQ(a.get_icd_device(), b.get_icd_device());
    EXPECT_EQ(a.get_icd_version(), b.get_icd_version());
    EXPECT_EQ(a.get_comment(), b.get_comment());
    EXPECT_EQ(a.get_number(), b.get_number());
    EXPECT_EQ(a.get_tag(), b.get_tag());
    EXPECT_EQ(a.get_project_hash(), b.get_project_hash());
    EXPECT_EQ(a.get_debug_text(), b.get_debug_text());
    EXPECT_EQ(a.get_ip_text(), b.get_ip_text());
    EXPECT_EQ(a.get_option_number(), b.get_option_number());
    EXPECT_EQ(a.get_region_name(), b.get_region_name());
    EXPECT_EQ(a.get_design_hash(), b.get_design_hash());
    EXPECT_EQ(a.get_pofid(), b.get_pofid());
    EXPECT_EQ(a.get_bootloader(), b.get_bootloader());
    // An ASSERT, because the loop below indexes both lists by the size of the first.
    ASSERT_EQ(a.get_vsections().size(), b.get_vsections().size());
    for (std::uint64_t i = 0; i < a.get_vsections().size(); ++i) {
        const POF_IVSECTION& x = a.get_vsections().get(i);
        const POF_IVSECTION& y = b.get_vsections().get(i);
        EXPECT_EQ(x.get_name(), y.get_name());
        EXPECT_EQ(x.get_group(), y.get_group());
        EXPECT_EQ(x.get_type(), y.get_type());
        EXPECT_EQ(x.get_data(), y.get_data());
        EXPECT_EQ(x.get_flags(), y.get_flags());
    }
}

}  // namespace

TEST_F(SOF_IO, RoundTripPlainAndGzip)
{
    fill(*set);
    for (bool compressed : {false, true}) {
        const std::string path = compressed ? "round.sof.gz" : "round.sof";
        LEGACY written;
        written.number = 41;
        ASSERT_TRUE(write_to(*set, path, compressed, &written));
        const std::string bytes = slurp(path);
        ASSERT_GE(bytes.size(), 2u);
        // A gzip file starts with 1F 8B and a plain one with the magic FWXSECT1, so the test on
        // two bytes must agree with the flag. This shows that the compressed round really
        // compressed.
        EXPECT_EQ(bytes.substr(0, 2) == "\x1F\x8B", compressed);

        auto back = fresh_sectors(*layout);
        LEGACY legacy;
        std::string error;
        ASSERT_TRUE(read_from(*back, path, &legacy, error)) << error;
        expect_same(*set, *back);
        // The object started at -1, so 41 can only have come from the file.
        EXPECT_EQ(legacy.number, 41);
        EXPECT_EQ(back->get_vsections().get(0).get_data(), std::string("\0\x01\xFF", 3));
    }
}

// The writer frames the sections around their own bytes; the file is the
// one that serialising the whole message gives (protobuf's order of
// fields), with and without metadata and legacy number.
TEST_F(SOF_IO, WrittenBytesAreTheWholeMessageSerialised)
{
    fill(*set);
    for (const bool sections_only : {false, true}) {
        LEGACY written;
        // A number other than the default -1 and below zero, so the sign has to survive as well.
        written.number = -7;
        std::ostringstream out;
        std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(out));
        ASSERT_TRUE(io.write(*t, *set, sections_only ? nullptr : &written, sections_only, -1));
        const std::string bytes = out.str();
        ASSERT_GT(bytes.size(), 20u);
        sectionfile_pb::SECTION_FILE file;
        ASSERT_TRUE(file.ParseFromString(bytes.substr(20)));
        // Presence is tested rather than value: without a legacy object the field must be absent,
        // not zero.
        EXPECT_EQ(file.has_legacy_number(), !sections_only);
        EXPECT_EQ(bytes, frame(file.SerializeAsString())) << sections_only;
    }
}

TEST_F(SOF_IO, WithoutLegacyObjectNoNumberTravels)
{
    // The set is written as it was made, without fill, so this also covers a file whose locations
    // nobody has placed.
    ASSERT_TRUE(write_to(*set, "nolegacy.sof", false, nullptr));
    auto back = fresh_sectors(*layout);
    LEGACY legacy;
    std::string error;
    ASSERT_TRUE(read_from(*back, "nolegacy.sof", &legacy, error)) << error;
    // The reader was offered an object but the file has no number, so the object must stay
    // untouched.
    EXPECT_EQ(legacy.number, -1);
    expect_same(*set, *back);
}

TEST_F(SOF_IO, SectionsOnlyLeavesMetadataOut)
{
    fill(*set);
    std::ostringstream out;
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(out));
    ASSERT_TRUE(io.write(*t, *set, nullptr, true, -1));
    std::istringstream in(out.str());
    std::unique_ptr<POF_IINPUT_TRANSPORT> r(transports.create_input(in));
    auto back = fresh_sectors(*layout);
    ASSERT_TRUE(io.read(*r, *back, nullptr));
    // The section bytes match in full while the creator, set by fill, comes back empty and the two
    // virtual sections are gone. The file is still complete enough to load.
    EXPECT_EQ(all_bytes(*back), all_bytes(*set));
    EXPECT_EQ(back->get_creator(), "");
    EXPECT_EQ(back->get_vsections().size(), 0u);
}

// The checksum of a file larger than the reader's runs (it takes the CRC
// run by run as it reads): intact, the file loads; a byte changed in the
// first run, in a later one or in the last byte is found.
TEST_F(SOF_IO, ChecksumOfAFileReadInRuns)
{
    fill(*set);
    ASSERT_TRUE(write_to(*set, "good.sof", false, nullptr));
    sectionfile_pb::SECTION_FILE f;
    ASSERT_TRUE(f.ParseFromString(slurp("good.sof").substr(20)));
    // Enlarging one virtual section makes the file big without changing the layout or the sector
    // sizes, so it still fits the target.
    f.mutable_vsections(0)->set_data(std::string(700000, 'v'));
    const std::string big = frame(f.SerializeAsString());
    spit("big.sof", big);
    std::string error;
    {
        // The intact file has to load first; otherwise the refusals below could have a cause other
        // than the changed byte.
        auto back = fresh_sectors(*layout);
        EXPECT_TRUE(read_from(*back, "big.sof", nullptr, error)) << error;
    }
    // Offset 20 is the first payload byte, right after the header; the second offset is 262149,
    // well inside the 700000 added bytes; the third is the last byte of the file.
    for (const std::size_t at : {std::size_t{20}, (std::size_t{1} << 18) + 5, big.size() - 1}) {
        std::string flipped = big;
        // One bit changes while the header keeps the old CRC, so the checksum is what must notice
        // it.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        spit("big.sof", flipped);
        auto back = fresh_sectors(*layout);
        EXPECT_FALSE(read_from(*back, "big.sof", nullptr, error)) << at;
        EXPECT_EQ(error, "the file is corrupt: its checksum does not match") << at;
    }
}

// A reader that refuses a file leaves the set as it was.
TEST_F(SOF_IO, BadFilesFailCleanly)
{
    fill(*set);
    ASSERT_TRUE(write_to(*set, "good.sof", false, nullptr));
    const std::string good = slurp("good.sof");
    const std::string payload = good.substr(20);

    // Parses a payload, applies one edit and frames the result with a new length and CRC. The
    // reader therefore gets past its header checks and refuses for the edited field itself.
    auto file_of = [](const std::function<void(sectionfile_pb::SECTION_FILE&)>& edit, const std::string& base) {
        sectionfile_pb::SECTION_FILE f;
        EXPECT_TRUE(f.ParseFromString(base));
        edit(f);
        return frame(f.SerializeAsString());
    };
    std::string flipped = good;
    // The middle byte lies in the payload, so magic and length stay intact and the CRC check is
    // the one that fails.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);
    const std::string gz = gzip(good);
    sectionfile_pb::SECTION_FILE missing_metadata;
    ASSERT_TRUE(missing_metadata.ParseFromString(payload));
    // Metadata is a required field, so the message has to be serialised with the partial call
    // further down; the normal one expects required fields to be set.
    missing_metadata.clear_metadata();
    std::string gz_corrupt = gz;
    gz_corrupt[gz.size() / 2] = static_cast<char>(gz_corrupt[gz.size() / 2] ^ 0x55);

    // Each error is the beginning of the expected message, compared as a prefix below. The gzip
    // cut takes 9 bytes because the trailer is 8 long, so the last byte of the compressed data
    // goes too.
    const struct {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"cut in the header", good.substr(0, 11), "the file is truncated inside its header"},
        {"cut in the payload", good.substr(0, good.size() - 5),
         "the file is truncated: "},
        {"bytes past the payload", good + "xyz", "the file holds 3 bytes past its payload"},
        {"flipped byte", flipped, "the file is corrupt: its checksum does not match"},
        {"not a section file", "FWXSECT2" + good.substr(8), "the file is not a section file"},
        {"framed garbage", frame("\xFF\xFF\xFF\xFF"), "the contents are not a section file"},
        {"framed empty payload", frame(""), "the contents are not a section file"},
        {"required field missing", frame(missing_metadata.SerializePartialAsString()),
         "the contents are not a section file"},
        {"gzip cut", gz.substr(0, gz.size() - 9), "the compressed data is truncated"},
        {"gzip corrupt", gz_corrupt, "the compressed data is corrupt"},
        {"gzip with trailing bytes", gz + "tail", "bytes follow the compressed data"},
        {"another device", file_of([](auto& f) { f.set_device("other"); }, payload),
         "the file is a \"sof\" file of varlo other, the layout is \"sof\" of varlo tiny"},
        {"a sector too few", file_of([](auto& f) { f.mutable_sectors()->RemoveLast(); }, payload),
         "the file holds 4 sectors, the layout 5"},
        {"sector identity", file_of([](auto& f) { f.mutable_sectors(0)->set_x1(1); }, payload),
         "sector 0 of the file is not CORE(0,0)"},
        {"oversized section",
         file_of([](auto& f) { f.mutable_sectors(0)->mutable_sections(1)->mutable_data()->append("x"); }, payload),
         "sector CORE(0,0): section CRAM holds 9 bytes, the layout gives 8"},
        {"short section",
         file_of([](auto& f) { f.mutable_sectors(0)->mutable_sections(2)->mutable_data()->clear(); }, payload),
         "sector CORE(0,0): section ERAM holds 0 bytes, the layout gives 4"},
        {"section kind", file_of([](auto& f) { f.mutable_sectors(0)->mutable_sections(0)->set_kind(1); }, payload),
         "sector CORE(0,0): section 0 of the file is not OPTIONS"},
        {"extra section", file_of(
             [](auto& f) {
                 auto* s = f.mutable_sectors(4)->add_sections();
                 s->set_kind(2);
                 // The data is set although it is empty: a section without the field would be
                 // refused as not a section file, before the section counts are compared.
                 s->set_data("");
             },
             payload),
         "sector GPIO(0,0): the file holds 1 sections, the layout 0"},
        {"unknown druvel", file_of([](auto& f) { f.mutable_sectors(1)->set_druvel("DZ"); }, payload),
         "sector HSSI(0,0): the file's druvel type \"DZ\" is not one of the layout's"},
        {"druvel on a fixed sector", file_of([](auto& f) { f.mutable_sectors(0)->set_druvel("DX"); }, payload),
         "sector CORE(0,0) is not a location, the file places it as \"DX\""},
        {"placed as the other type",
         file_of([](auto& f) { f.mutable_sectors(1)->set_druvel("DY"); }, payload),
         "sector HSSI(0,0) is placed otherwise here than in the file (\"DY\")"},
        {"flags too wide", file_of([](auto& f) { f.mutable_vsections(0)->set_flags(0x10000); }, payload),
         "virtual section \"PROGRAMMING_SEQUENCE\" has flags above 0xFFFF"},
    };
    for (const auto& c : cases) {
        auto target = fresh_sectors(*layout);
        // The target gets the same placements as the good file, so a placement conflict arises
        // only in the case that changes the file's druvel to DY.
        fill(*target);
        // The file's creator is "creator 1.0", so a reader that stored metadata before refusing
        // would replace this text and be caught.
        target->set_creator("kept");
        const std::string before = all_bytes(*target);
        spit("bad.sof", c.bytes);
        std::string error;
        EXPECT_FALSE(read_from(*target, "bad.sof", nullptr, error)) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(all_bytes(*target), before) << c.what;
        EXPECT_EQ(target->get_creator(), "kept") << c.what;
    }
}

TEST_F(SOF_IO, PlacementsMustAgreeWithTheTargetSet)
{
    fill(*set);  // HSSI(0,0) DX, HSSI(1,0) unused, HSSI(0,2) DY
    ASSERT_TRUE(write_to(*set, "placed.sof", false, nullptr));
    auto target = fresh_sectors(*layout);
    // The file has DX at this place. A fresh target would take the file's placement, but one
    // already enabled with another type must refuse it.
    ASSERT_TRUE(target->enable_location(POF_SECTOR::HSSI, 0, 0, "DY"));
    std::string error;
    EXPECT_FALSE(read_from(*target, "placed.sof", nullptr, error));
    EXPECT_EQ(error, "sector HSSI(0,0) is placed otherwise here than in the file (\"DX\")");

    auto enabled = fresh_sectors(*layout);
    // The reverse conflict: the file marks HSSI(1,0) unused, while the target has it enabled.
    // HSSI(0,0) is left unplaced here so that it does not fail first.
    ASSERT_TRUE(enabled->enable_location(POF_SECTOR::HSSI, 1, 0, "DX"));
    EXPECT_FALSE(read_from(*enabled, "placed.sof", nullptr, error));
    EXPECT_EQ(error, "sector HSSI(1,0) is enabled as \"DX\" here, not in the file");
}

TEST_F(SOF_IO, StreamsThatFailAreReported)
{
    std::string error;
    EXPECT_FALSE(read_from(*set, "no/such/file.sof", nullptr, error));
    EXPECT_EQ(error, "the stream cannot be read");

    std::ofstream closed;  // never opened: every write fails
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(closed));
    EXPECT_FALSE(io.write(*t, *set, nullptr, false, -1, &error));
    EXPECT_EQ(error, "the stream failed while writing");

    std::ostringstream fine;
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> u(transports.create_output(fine));
    // The other writes pass -1 for the image. The stream itself is good, so the refusal must come
    // from the image number 0.
    EXPECT_FALSE(io.write(*u, *set, nullptr, false, 0, &error));
    EXPECT_EQ(error, "a section file holds one image; image 0");

    std::istringstream in("x");
    std::unique_ptr<POF_IINPUT_TRANSPORT> r(transports.create_input(in));
    // One byte is no valid file either, yet the message names the mode, so the mode is judged
    // before the contents.
    EXPECT_FALSE(io.read(*r, *set, nullptr, 1, &error));
    EXPECT_EQ(error, "unknown read mode 1");
}

TEST_F(SOF_IO, OtherLayoutsSetIsRefused)
{
    auto other = small_layout();
    // Only the device name differs; the sectors and sections stay the same. The refusal therefore
    // cannot come from sizes or counts, and must rest on the device recorded in the file.
    other.set_device("tiny2");
    auto other_layout = parse_layout(other);
    auto other_set = fresh_sectors(*other_layout);
    ASSERT_TRUE(write_to(*other_set, "other.sof", false, nullptr));
    std::string error;
    EXPECT_FALSE(read_from(*set, "other.sof", nullptr, error));
    EXPECT_EQ(error, "the file is a \"sof\" file of varlo tiny2, the layout is \"sof\" of varlo tiny");
}
