// The register XML reader: register sizes and values, the configurable
// tag, letter case, malformed files and registers, and the hardening.
#include "bitforge/regconfig/asm2_acr_xml_parser.h"
#include "common/scratch_files.h"
#include "common/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using STATE = ASM2_ACR_XML_CONTENT_HANDLER;

// Takes ints so that values above 0x7f need no casts at the call, and builds the string one char
// at a time so that zero bytes are kept. bytes({0x23, 0x01, 0x00, 0x00}) has length 4, while a C
// string literal would end at its first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// The body goes in unescaped between the registers tags, so it has to be well-formed markup.
// Otherwise the parse stops with a file format error before the register under test matters.
std::string xml_file(const std::string& body, const std::string& name = "regs.xml")
{
    return scratch::write_file(name, "<?xml version=\"1.0\"?>\n<registers>" + body + "</registers>");
}

// Starts from an empty list, so the size of the result is the number of registers the body
// produced. An internal error passes through to the caller.
ASM2_ACR_REGISTER_LIST parse(const std::string& body)
{
    ASM2_ACR_REGISTER_LIST list;
    asm2_acr_parse_xml(xml_file(body), list);
    return list;
}

// The tags element follows inner, so the mark arrives after the address, size and value have been
// read.
std::string configurable(const std::string& inner)
{
    return "<register>" + inner + "<tags><configurable/></tags></register>";
}

// Addresses and values are read as hex with an optional 0x, sizes as decimal bits. The value is
// padded with leading zeros to size / 4 digits and then stored from its last digit pair to its
// first. With size 32, 123 becomes 00000123 and gives the bytes 23 01 00 00.
TEST(AcrXml, ConfigurableRegistersBecomeBytesLowestAddressFirst)
{
    // The member named bytes does not hide the helper function in the table below, because the
    // initializers stand outside the struct's scope.
    struct CASE {
        const char* what;
        std::string inner;
        std::uint64_t address;
        std::string bytes;
    } cases[] = {
        {"size 32", "<absolute_address>10</absolute_address><size>32</size><value>a1b2c3d4</value>", 0x10,
         bytes({0xd4, 0xc3, 0xb2, 0xa1})},
        {"short value padded", "<absolute_address>0x20</absolute_address><size>32</size><value>123</value>", 0x20,
         bytes({0x23, 0x01, 0x00, 0x00})},
        {"upper-case 0X prefix", "<absolute_address>30</absolute_address><size>64</size><value>0XA1F2</value>", 0x30,
         bytes({0xf2, 0xa1, 0, 0, 0, 0, 0, 0})},
        {"no value", "<absolute_address>40</absolute_address><size>64</size>", 0x40, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        {"no size and no value", "<absolute_address>50</absolute_address>", 0x50, ""},
        {"no address", "<size>32</size><value>ff</value>", 0, bytes({0xff, 0, 0, 0})},
        {"64-bit address", "<absolute_address>FFFFFFFF00000000</absolute_address><size>32</size><value>1</value>",
         0xFFFFFFFF00000000ull, bytes({0x01, 0, 0, 0})},
        {"white space trimmed",
         "<absolute_address>\n  0x1000 \n</absolute_address><size> 32\t</size><value>\n   0xA1B2C3D4\n  </value>",
         0x1000, bytes({0xd4, 0xc3, 0xb2, 0xa1})},
        {"letter case of names",
         "<Absolute_Address>60</Absolute_Address><SIZE>32</SIZE><VaLuE>12345678</VaLuE>", 0x60,
         bytes({0x78, 0x56, 0x34, 0x12})},
        {"last repeated element wins",
         "<absolute_address>1</absolute_address><absolute_address>70</absolute_address><size>32</size>"
         "<value>11</value><value>22</value>",
         0x70, bytes({0x22, 0, 0, 0})},
    };
    for (const CASE& c : cases) {
        ASM2_ACR_REGISTER_LIST list = parse(configurable(c.inner));
        // Has to be an ASSERT: list[0] is read next, and an empty list would make that read
        // invalid.
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(list[0].address, c.address) << c.what;
        EXPECT_EQ(list[0].bytes, c.bytes) << c.what;
    }
    // Mixed-case register and tags elements too.
    ASM2_ACR_REGISTER_LIST list =
        parse("<Register><absolute_address>8</absolute_address><size>32</size><TAGS><Configurable/></TAGS></Register>");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].address, 8u);
}

// A register that cannot be turned into bytes stops the parse with a message that quotes the
// offending text and the address. A bad address itself is reported at 0x0, because no address
// could be set. In 0xzz the prefix is removed first, so the message quotes zz.
TEST(AcrXml, BadRegistersAreInternalErrors)
{
    // Each hex digit covers 4 bits, so size / 4 is the largest number of digits allowed. Size 32
    // allows 8, and 123456789 has 9. Without a size the limit is 0, so even the value 1 is too
    // long.
    const std::string too_long = "ASM2_ACR_XML_CONTENT_HANDLER::s_register_size / 4 >= "
                                 "ASM2_ACR_XML_CONTENT_HANDLER::s_register_value.size()";
    // The size 48 fails because 48 % 32 is 16. The size 4294967264 is 2^32 - 32, a multiple of 32,
    // so that rule lets it pass and the limit of 1048576 bits has to catch it.
    struct CASE {
        std::string inner;
        std::string error;
    } cases[] = {
        {"<size>48</size><value>1</value>", "ASM2_ACR_XML_CONTENT_HANDLER::s_register_size % 32 == 0"},
        {"<size>32</size><value>123456789</value>", too_long},
        {"<value>1</value>", too_long},
        {"<absolute_address>10</absolute_address><size>32</size><value>12 34</value>",
         "Bad value '12 34' of ACR register at 0x10"},
        {"<absolute_address>10</absolute_address><size>32</size><value>0xzz</value>",
         "Bad value 'zz' of ACR register at 0x10"},
        {"<absolute_address>10</absolute_address><size>3 2</size>", "Bad size '3 2' of ACR register at 0x10"},
        {"<absolute_address>10</absolute_address><size>-32</size>", "Bad size '-32' of ACR register at 0x10"},
        {"<absolute_address>xyz</absolute_address><size>32</size>",
         "Bad absolute_address 'xyz' of ACR register at 0x0"},
        {"<absolute_address></absolute_address><size>32</size>", "Bad absolute_address '' of ACR register at 0x0"},
        {"<absolute_address>10</absolute_address><size>4294967264</size>",
         "ACR register at 0x10 has 4294967264 bits, more than 1048576"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.inner);
        ASM2_ACR_REGISTER_LIST list;
        std::string path = xml_file(configurable(c.inner));
        EXPECT_INTERNAL_ERROR(asm2_acr_parse_xml(path, list), c.error);
        EXPECT_TRUE(list.empty());
        // s_registers is static and outlives the parse, while the list dies at the end of this
        // loop pass. It must be null again even when the parse is left by an exception.
        EXPECT_EQ(STATE::s_registers, nullptr);
    }
    // Malformed numbers of a register that is not configurable are never used.
    EXPECT_TRUE(parse("<register><absolute_address>xyz</absolute_address><size>?</size></register>").empty());
}

// A configurable element counts only inside tags. The mark may come before its register: seen
// outside one, it applies to the next register and is used up there, so 0x20 comes out and 0x30
// does not. Address, size and value are taken only inside a register, and an untagged register's
// values are dropped when it ends.
TEST(AcrXml, OnlyRegistersTaggedConfigurableComeOut)
{
    struct CASE {
        const char* what;
        std::string body;
        std::vector<std::uint64_t> addresses;
    } cases[] = {
        {"untagged register leaks nothing into the next",
         "<register><absolute_address>10</absolute_address><size>32</size><value>ff</value></register>"
         "<register><tags><configurable/></tags></register>",
         {0}},
        {"tags outside a register mark the next register",
         "<tags><configurable/></tags><register><absolute_address>20</absolute_address></register>"
         "<register><absolute_address>30</absolute_address></register>",
         {0x20}},
        {"address, size and value outside a register are ignored",
         "<absolute_address>40</absolute_address><size>32</size><value>ff</value>"
         "<register><tags><configurable/></tags></register>",
         {0}},
        {"configurable directly inside register is ignored",
         "<register><absolute_address>50</absolute_address><configurable/></register>", {}},
        {"other tags are not configurable",
         "<register><absolute_address>60</absolute_address><tags><read_only/></tags></register>", {}},
        {"file order kept",
         configurable("<absolute_address>80</absolute_address>") + configurable("<absolute_address>70</absolute_address>"),
         {0x80, 0x70}},
    };
    for (const CASE& c : cases) {
        std::vector<std::uint64_t> got;
        for (const ASM2_ACR_REGISTER& r : parse(c.body)) got.push_back(r.address);
        // Comparing whole vectors checks the number and the order of the registers as well as
        // their addresses. An empty expectation means that no register may come out.
        EXPECT_EQ(got, c.addresses) << c.what;
    }
    // A configurable register without a size is still listed, with its address and an empty byte
    // string.
    ASM2_ACR_REGISTER_LIST list = parse(configurable("<absolute_address>10</absolute_address>"));
    EXPECT_TRUE(list[0].bytes.empty());
}

// The register of the second file is untagged. If the mark left over from the first file survived,
// 0x10 would appear in the second list.
TEST(AcrXml, NothingCarriesOverFromOneParseToTheNext)
{
    // The first file leaves a configurable mark after its last register.
    ASM2_ACR_REGISTER_LIST first;
    asm2_acr_parse_xml(xml_file("<register/><tags><configurable/></tags>", "first.xml"), first);
    EXPECT_TRUE(first.empty());
    ASM2_ACR_REGISTER_LIST second;
    asm2_acr_parse_xml(xml_file("<register><absolute_address>10</absolute_address></register>", "second.xml"),
                       second);
    EXPECT_TRUE(second.empty());
}

// The parser must not clear the list it is given. The entry 0x99 stays in front and the new
// register follows it, so several files can be collected in one list. The static pointer is null
// after a successful parse too.
TEST(AcrXml, ResultsAreAppendedToTheCallersList)
{
    ASM2_ACR_REGISTER_LIST list = {{0x99, "x"}};
    asm2_acr_parse_xml(xml_file(configurable("<absolute_address>10</absolute_address>")), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, 0x99u);
    EXPECT_EQ(list[1].address, 0x10u);
    EXPECT_EQ(STATE::s_registers, nullptr);
}

// A missing file is not an error: the parse returns normally, leaves a debug line with the path
// and does not touch the list.
TEST(AcrXml, MissingFileLeavesTheListUnchanged)
{
    ASM2_ACR_REGISTER_LIST list = {{0x99, "x"}};
    std::string path = scratch::scratch_dir() + "/missing.xml";
    asm2_acr_parse_xml(path, list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(scratch::has_debug_line("Skip ACR XML parse. File not found: " + path));
    // A directory is no register file either.
    asm2_acr_parse_xml(scratch::scratch_dir(), list);
    EXPECT_EQ(list.size(), 1u);
}

TEST(AcrXml, MalformedXmlIsAFileFormatError)
{
    // The texts are an unclosed element, an empty file, a mismatched end tag and text without a
    // root element.
    for (const std::string text : {"<registers><register></registers>", "", "<a></b>", "plain text"}) {
        std::string path = scratch::write_file("bad.xml", text);
        ASM2_ACR_REGISTER_LIST list;
        // The catch is written out because only the start of the message is fixed here and the
        // module is checked too. ADD_FAILURE covers the case where the parse returns without
        // stopping.
        try {
            asm2_acr_parse_xml(path, list);
            ADD_FAILURE() << "no error for: " << text;
        } catch (const INTERNAL_ERROR_STOP& stop) {
            EXPECT_THAT(stop.record.text, ::testing::StartsWith("File format error: " + path + " -- Error Count: "));
            EXPECT_EQ(stop.record.module, "ASM2");
        }
        EXPECT_EQ(STATE::s_registers, nullptr);
    }
}

TEST(AcrXml, ExternalEntitiesBringNothingIntoARegister)
{
    // A register file needs no DOCTYPE: one is refused, so no entity can
    // bring a file's text into a register.
    std::string secret = scratch::write_file("secret.txt", "deadbeef");
    std::string doc = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE registers [\n"
                      "  <!ENTITY secret SYSTEM \"" + secret + "\">\n"
                      "  <!ENTITY secret_url SYSTEM \"file://" + secret + "\">\n"
                      "]>\n"
                      "<registers>"
                      "<register><absolute_address>10</absolute_address><size>32</size>"
                      "<value>&secret;</value><tags><configurable/></tags></register>"
                      "<register><absolute_address>&secret_url;20</absolute_address><size>32</size>"
                      "<value>&secret_url;</value><tags><configurable/></tags></register>"
                      "</registers>";
    const std::string path = scratch::write_file("entity.xml", doc);
    ASM2_ACR_REGISTER_LIST list;
    EXPECT_INTERNAL_ERROR(asm2_acr_parse_xml(path, list), "File format error: " + path + " -- Error Count: 1");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(STATE::s_registers, nullptr);
}

TEST(AcrXml, AnEntityDeclarationIsRefusedAtItsLine)
{
    // One entity referenced many times would expand far beyond the file.
    std::string refs;
    // With 1000 references to a text of 1000 characters, about 4 KB of file would grow to a value
    // of 1,000,000 characters.
    for (int i = 0; i < 1000; ++i) refs += "&v;";
    const std::string path = scratch::write_file(
        "bomb.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE registers [<!ENTITY v \"" + std::string(1000, 'f') +
                        "\">]>\n<registers><register><absolute_address>10</absolute_address><size>32</size><value>" +
                        refs + "</value><tags><configurable/></tags></register></registers>");
    ASM2_ACR_REGISTER_LIST list;
    EXPECT_INTERNAL_ERROR(asm2_acr_parse_xml(path, list), "File format error: " + path + " -- Error Count: 1");
    EXPECT_TRUE(list.empty());
    bool named = false;
    for (const std::string& line : scratch::debug_lines("SAXBRIDGE"))
        named |= line.rfind("Fatal error at " + path + ", line 2, column ", 0) == 0;
    EXPECT_TRUE(named);
}

TEST(AcrXml, RefusedValuesAreQuotedCapped)
{
    // The letter g is no hex digit, so the address is refused for its content whatever its length.
    const std::string huge(100000, 'g');
    const std::string path = scratch::write_file(
        "big.xml", "<registers><register><absolute_address>" + huge +
                       "</absolute_address><size>32</size><value>1</value><tags><configurable/></tags></register>"
                       "</registers>");
    ASM2_ACR_REGISTER_LIST list;
    try {
        asm2_acr_parse_xml(path, list);
        ADD_FAILURE() << "no error";
    } catch (const INTERNAL_ERROR_STOP& stop) {
        // The message quotes the first 64 characters and then gives the full length, so its size
        // does not grow with the file's text.
        EXPECT_EQ(stop.record.text, "Bad absolute_address '" + std::string(64, 'g') +
                                        "... (100000 bytes)' of ACR register at 0x0");
    }
}

}  // namespace
