// saxbridge: dispatch through the root handler's table (any letter case),
// handler chains, error counts, and the hardening against entities.
#include "common/scratch_files.h"
#include "saxbridge/saxbridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_events;

// Records every event it sees; ends at the end of its own element.
class RECORDING_HANDLER : public XML_CONTENT_HANDLER {
public:
    using XML_CONTENT_HANDLER::XML_CONTENT_HANDLER;
    void start_element(const XMLCh* name, const xercesc_3_2::Attributes&) override
    {
        if (m_name.empty()) m_name = xml_to_utf8(name);
        g_events.push_back("start " + xml_to_utf8(name));
    }
    void end_element(const XMLCh* name) override
    {
        g_events.push_back("end " + xml_to_utf8(name));
        if (xml_to_utf8(name) == m_name) {
            g_events.push_back("text " + m_text);
            finish();
        }
    }
    void characters(const char* text, std::size_t) override { m_text += text; }

private:
    std::string m_name;
    std::string m_text;
};

const XMLCh k_item[] = u"item";
const XML_ELEMENT_TO_HANDLER_FACTORY k_table[] = {
    {k_item, &xml_make_handler<RECORDING_HANDLER>},
    {nullptr, nullptr},
};

int parse_text(const std::string& xml)
{
    g_events.clear();
    std::string path = scratch::write_file("doc.xml", xml);
    XML_DEFAULT_ROOT_HANDLER root(nullptr, k_table);
    return xml_parse(&root, path, nullptr, false);
}

TEST(Saxbridge, RootHandsTableElementsToTheirHandlerInAnyLetterCase)
{
    EXPECT_EQ(parse_text("<doc><other>x</other><ITEM>a<b>c</b></ITEM><Item>d</Item></doc>"), 0);
    std::vector<std::string> expected = {"start ITEM", "start b", "end b", "end ITEM", "text ac",
                                         "start Item", "end Item", "text d"};
    EXPECT_EQ(g_events, expected);
}

TEST(Saxbridge, NameComparisonIgnoresCaseOnly)
{
    EXPECT_TRUE(xml_name_equals(u"Register", u"rEGISTER"));
    EXPECT_FALSE(xml_name_equals(u"register", u"registers"));
}

TEST(Saxbridge, ErrorsAreCountedAndHandlersLeftOpenAreDeleted)
{
    // Unclosed element: the item handler is still active when the parse stops.
    EXPECT_GE(parse_text("<doc><item>abc</doc>"), 1);
    EXPECT_GE(parse_text("not xml at all"), 1);
    g_events.clear();
    XML_DEFAULT_ROOT_HANDLER root(nullptr, k_table);
    EXPECT_EQ(xml_parse(&root, scratch::scratch_dir() + "/missing.xml", nullptr, false), 1);
}

TEST(Saxbridge, ExternalEntitiesAndDtdReadNothing)
{
    // The DOCTYPE is refused before anything of it is read: no event
    // carries the file's or the DTD's text.
    std::string secret = scratch::write_file("secret.txt", "TOPSECRET");
    std::string dtd = scratch::write_file("ext.dtd", "<!ENTITY fromdtd \"DTDTEXT\">");
    int errors = parse_text("<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE doc SYSTEM \"file://" + dtd + "\" [\n"
                            "  <!ENTITY secret SYSTEM \"file://" + secret + "\">\n"
                            "  <!ENTITY remote SYSTEM \"http://192.0.2.1/x\">\n"
                            "]>\n"
                            "<doc><item>[&secret;][&remote;]&fromdtd;</item></doc>");
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(g_events.empty());
}

TEST(Saxbridge, EntityExpansionIsLimited)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [\n<!ENTITY a0 \"xxxxxxxxxx\">\n";
    for (int i = 1; i <= 9; ++i)
        doc += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k) s += "&a" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">\n";
    doc += "]>\n<doc><item>&a9;</item></doc>";
    EXPECT_GE(parse_text(doc), 1);
}

TEST(Saxbridge, AnyDoctypeIsRefusedNamingTheFileAndLine)
{
    // One entity referenced many times: no DTD is needed to make it, so
    // none is accepted, internal subset or not.
    std::string refs;
    for (int i = 0; i < 100; ++i) refs += "&big;";
    for (const std::string& doctype : {"<!DOCTYPE doc [\n  <!ENTITY big \"" + std::string(1000, 'b') + "\">\n]>",
                                      std::string("<!DOCTYPE doc SYSTEM \"doc.dtd\">")}) {
        msg_clear_recorded();
        EXPECT_EQ(parse_text("<?xml version=\"1.0\"?>\n<!-- registers -->\n" + doctype + "\n<doc><item>" + refs +
                             "</item></doc>"),
                  1);
        EXPECT_TRUE(g_events.empty());
        const std::vector<std::string> lines = scratch::debug_lines("SAXBRIDGE");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], ::testing::MatchesRegex("Fatal error at " + scratch::scratch_dir() +
                                                      "/doc.xml, line 3, column [0-9]+: a DOCTYPE declaration is "
                                                      "not allowed in this document"));
    }
    // A bare DOCTYPE declares nothing, so its document can name no entity.
    EXPECT_EQ(parse_text("<!DOCTYPE doc>\n<doc><item>&big;</item></doc>"), 1);
    // Character references and the predefined entities need no DTD.
    EXPECT_EQ(parse_text("<doc><item>&lt;&#65;&amp;</item></doc>"), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"start item", "end item", "text <A&"}));
}

// An exception of the caller's handler passes through xml_parse.
class THROWING_HANDLER : public RECORDING_HANDLER {
public:
    using RECORDING_HANDLER::RECORDING_HANDLER;
    void characters(const char*, std::size_t) override { throw std::runtime_error("handler failed"); }
};

TEST(Saxbridge, HandlerExceptionsPassThrough)
{
    static const XML_ELEMENT_TO_HANDLER_FACTORY table[] = {{k_item, &xml_make_handler<THROWING_HANDLER>},
                                                           {nullptr, nullptr}};
    std::string path = scratch::write_file("doc.xml", "<doc><item>x</item></doc>");
    XML_DEFAULT_ROOT_HANDLER root(nullptr, table);
    EXPECT_THROW(xml_parse(&root, path, nullptr, false), std::runtime_error);
}

}  // namespace
