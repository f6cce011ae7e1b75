// The reader's bounds: a compressed file stops inflating once it passes the
// length its header declares or what a file of the layout can hold; the
// writer never writes what the reader would refuse; refusals quote file
// contents capped; virtual sections that repeat a name, group and type load
// as one.
#include "layout_fixture.h"

#include <zlib.h>

#include <array>
#include <sstream>

namespace {

// gtest builds a new fixture for each test, so what one test does to the set does not reach the
// next. The set is made from the layout, so the layout is declared first and is destroyed last.
struct SOF_BOUNDS : ::testing::Test {
    std::unique_ptr<POF_ILAYOUT> layout = parse_layout(small_layout());
    std::unique_ptr<POF_ISECTORS> set = fresh_sectors(*layout);
    const POF_IIO_FACTORY& io = *pof_get_io_factory();
    const POF_ITRANSPORT_FACTORY& transports = *pof_get_transport_factory();

    // The payload of a file of the small layout, as the writer makes it.
    sectionfile_pb::SECTION_FILE written()
    {
        std::ostringstream out;
        std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(out));
        EXPECT_TRUE(io.write(*t, *set, nullptr));
        sectionfile_pb::SECTION_FILE file;
        // The header takes 20 bytes, 8 of magic, 8 of length and 4 of CRC, so the message starts
        // at offset 20.
        EXPECT_TRUE(file.ParseFromString(out.str().substr(20)));
        return file;
    }

    // Reads in mode 0 without a legacy object; after a refusal, error holds the reason. The stream
    // is declared before the transport made on it, so it outlives the transport.
    bool read(const std::string& bytes, POF_ISECTORS& into, std::string& error)
    {
        std::istringstream in(bytes);
        std::unique_ptr<POF_IINPUT_TRANSPORT> t(transports.create_input(in));
        return io.read(*t, into, nullptr, 0, &error);
    }
};

// The section-file header: magic, a declared payload length, a CRC-32.
std::string header(std::uint64_t length, std::uint32_t crc)
{
    std::string out = "FWXSECT1";
    // Both numbers go out lowest byte first: a length of 300, 0x12C, becomes 2C 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out;
}

std::string framed(const sectionfile_pb::SECTION_FILE& file)
{
    const std::string payload = file.SerializeAsString();
    // The CRC covers the payload alone. Since length and CRC are taken from the message as it
    // stands, an edited message passes the checksum and reaches the checks on its contents.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
    return header(payload.size(), crc) + payload;
}

// A gzip member of `head` followed by `zeros` zero bytes, compressed in
// memory (about a kilobyte per megabyte).
std::string gzip_with_zeros(const std::string& head, std::size_t zeros)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::array<char, 1 << 16> chunk{};
    const std::string block(1 << 20, '\0');
    auto feed = [&](const char* data, std::size_t size, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(size);
        // A full chunk may mean that more output is waiting, so deflate runs again until it leaves
        // room. If the output ended exactly with the chunk, the extra call adds nothing.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
            zs.avail_out = static_cast<uInt>(chunk.size());
            deflate(&zs, flush);
            out.append(chunk.data(), chunk.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    // One block of 1 MiB serves for all the zeros, so the input is never held whole. A count of 0
    // skips the loop and gives a plain gzip of the head.
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        feed(block.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    // Without this call deflate could keep back buffered output, and the gzip trailer would be
    // absent.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

}  // namespace

TEST_F(SOF_BOUNDS, CompressedFilesStopInflatingAtTheirDeclaredLengthOrTheLayoutsBound)
{
    const std::string good = framed(written());
    const std::size_t many = std::size_t{1} << 20;
    // Each error is the start of the expected message. The second ends at the bracket because the
    // bound that follows depends on the layout; its number is 1 << 40 written out.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"zeros past the declared payload", gzip_with_zeros(good, many), "the file holds bytes past its payload"},
        {"a length no file of the layout has", gzip_with_zeros(header(std::uint64_t{1} << 40, 0), many),
         "the file declares 1099511627776 payload bytes, more than a file of its layout holds ("},
        {"not a section file", gzip_with_zeros("FWXSECT2" + good.substr(8), many), "the file is not a section file"},
        {"no header at all", gzip_with_zeros("", many), "the file is not a section file"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read(c.bytes, *fresh_sectors(*layout), error)) << c.what;
        // Taking a prefix with substr also copes with a shorter message, which then simply
        // differs.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what;
    }
    // The bound leaves room for the metadata and virtual sections, and a
    // plain file beyond it is refused before it is read through.
    std::string error;
    // The same good file without trailing zeros must load, which shows that the refusals above
    // come from what was changed and not from the gzip wrapping.
    EXPECT_TRUE(read(gzip_with_zeros(good, 0), *fresh_sectors(*layout), error)) << error;
    EXPECT_FALSE(read(good + std::string(std::size_t{65} << 20, '\0'), *fresh_sectors(*layout), error));
    EXPECT_EQ(error.rfind("the file holds more than ", 0), 0u) << error;
}

TEST_F(SOF_BOUNDS, TheWriterWritesNothingTheReaderWouldRefuse)
{
    TEST_VSECTION big("HUGE", std::string((std::size_t{65} << 20), 'v'));
    // A list of one that returns its section for whatever index is asked. It keeps a reference, so
    // the section has to outlive it.
    struct ONE final : POF_IVSECTIONS {
        const POF_IVSECTION& s;
        explicit ONE(const POF_IVSECTION& section) : s(section) {}
        std::uint64_t size() const override { return 1; }
        const POF_IVSECTION& get(std::uint64_t) const override { return s; }
        std::uint32_t get_checksum() const override { return 0; }
    };
    set->set_vsections(ONE(big));
    std::ostringstream out;
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(out));
    std::string error;
    EXPECT_FALSE(io.write(*t, *set, nullptr, false, -1, &error));
    EXPECT_EQ(error.rfind("the section file would exceed ", 0), 0u) << error;
    // The refusal has to come before the first byte goes out, header included; otherwise a partial
    // file would be left behind.
    EXPECT_TRUE(out.str().empty());
}

TEST_F(SOF_BOUNDS, RefusalsQuoteTheFilesTextsCapped)
{
    const std::string huge(100000, 'D');
    sectionfile_pb::SECTION_FILE file = written();
    file.set_device(huge);
    std::string error;
    EXPECT_FALSE(read(framed(file), *fresh_sectors(*layout), error));
    // Of the 100000 characters 64 are quoted, followed by the full length, so the reader of the
    // message still learns how long the text was.
    EXPECT_EQ(error, "the file is a \"sof\" file of varlo " + std::string(64, 'D') +
                         "... (100000 bytes), the layout is \"sof\" of varlo tiny");

    file = written();
    file.mutable_sectors(1)->set_druvel(huge);
    EXPECT_FALSE(read(framed(file), *fresh_sectors(*layout), error));
    // The druvel text alone is 100000 bytes, so a message under 200 can only be a capped one.
    EXPECT_LT(error.size(), 200u) << error;
}

TEST_F(SOF_BOUNDS, RepeatedVirtualSectionsLoadAsTheDeviceAddsThem)
{
    sectionfile_pb::SECTION_FILE file = written();
    // Group and flags are the same for each section added, so only name and type tell them apart.
    // 0xFFFF is the highest flags value the reader takes.
    auto add = [&](const char* name, int type, const char* data) {
        auto* v = file.add_vsections();
        v->set_name(name);
        v->set_group(7);
        v->set_type(type);
        v->set_data(data);
        v->set_flags(0xFFFF);
    };
    // The first and the last call agree in name, group and type and become one section. The third
    // shares the name but has type 64, so it stays separate: four go in, three come out.
    add("PROGRAMMING_SEQUENCE", 63, "first");
    add("OPTIONS", 63, "options");
    add("PROGRAMMING_SEQUENCE", 64, "another type");
    add("PROGRAMMING_SEQUENCE", 63, "second");
    std::string error;
    ASSERT_TRUE(read(framed(file), *set, error)) << error;
    const POF_IVSECTIONS& loaded = set->get_vsections();
    ASSERT_EQ(loaded.size(), 3u);
    // The later one takes the place of the earlier.
    EXPECT_EQ(loaded.get(0).get_name(), "PROGRAMMING_SEQUENCE");
    // The merged section keeps the position of the first and has the data of the last, so the
    // order of the others does not shift.
    EXPECT_EQ(loaded.get(0).get_data(), "second");
    EXPECT_EQ(loaded.get(1).get_data(), "options");
    EXPECT_EQ(loaded.get(2).get_type(), 64);
}
