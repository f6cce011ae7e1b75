// The fast reader of a design text's instance and sector bodies: what it
// takes it reads as protobuf's text parser does; everything else it
// declines, and the loader's text parser reads it (or reports it) as
// before.
#include "design_fixture.h"
#include "fitbundle/design_text.h"
#include "fitbundle/fitbundle_design.pb.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace {

struct BODY_CASE {
    std::string_view body;
    bool taken;  // by the fast reader
};

template <class MESSAGE>
void check(const BODY_CASE& c, bool (*fast)(std::string_view, MESSAGE&))
{
    // Reused, as the loader reuses it: a body read before leaves nothing.
    static MESSAGE reused;
    const bool taken = fast(c.body, reused);
    EXPECT_EQ(taken, c.taken) << c.body;
    if (!taken) return;
    MESSAGE expected;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(c.body), &expected)) << c.body;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(reused, expected))
        << c.body << "\nfast: " << reused.ShortDebugString() << "\ntext: " << expected.ShortDebugString();
}

const BODY_CASE kInstanceCases[] = {
    {"", true},
    {"name: \"CORE_0_0.lab_0\" type: \"lab\" attr { name: \"a0\" sym: \"v1\" } attr { name: \"a1\" sym: \"v0\" }", true},
    {"name:\"i\"type:'t'attr:{name:\"w\"bits:\"01\"used_mask:\"11\"}parent:\"p\"path_element:\"e\"", true},
    {"\n\tname: \"\"\r\n type: \"a'b\" attr {} attr { } rpi {} rpi { element: 0 } ", true},
    {"attr { name: \"u\" sym: \"s\" unused: true } attr { sym: \"s\" unused: True } attr { unused: t }", true},
    {"attr { unused: false } attr { unused: False } attr { unused: f } attr { bits: \"\" }", true},
    {"rpi { element: -123456789012345678 bit: true } rpi { element: 123456789012345678 } rpi { element: -0 }", true},
    {"rpi { bit: false element: 7 }", true},
    // The common form of a value, read in one pass, and its near forms.
    {"attr { name: \"a\" sym: \"\" } attr { name: \"\" sym: \"v\" }attr { name: \"b'\" sym: \"w x\" }", true},
    {"attr { name: \"a\" sym: \"v\"} attr {name: \"a\" sym: \"v\" } attr { name: \"a\"  sym: \"v\" }", true},
    {"attr { name: 'a' sym: 'v' } attr { sym: \"v\" name: \"a\" } attr { name: \"a\" bits: \"01\" }", true},
    {"attr { name: \"a\" sym: \"v\" }\"x\"", false},
    {"attr { name: \"a\" sym: \"v\" \"w\" }", false},
    {"attr { name: \"a\" sym: \"v", false},
    // Left to the text parser: forms it reads differently or refuses.
    {"name: \"a\" \"b\"", false},               // adjacent strings join
    {"name: \"a\"\n'b'", false},
    {"name: \"a\\x41\"", false},                // escapes
    {"name: \"\xc3\xa9\"", false},              // bytes outside printable ASCII
    {"name: \"a\tb\"", false},
    {"name: \"a\nb\"", false},                  // a string across lines
    {"name: \"a", false},
    {"name: \"a\" # comment", false},
    {"name: \"a\"; type: \"t\"", false},        // separators
    {"name: \"a\", type: \"t\"", false},
    {"attr { name: \"a\"; }", false},
    {"name: \"a\" name: \"b\"", false},         // a singular field twice
    {"attr { name: \"a\" name: \"b\" }", false},
    {"attr { sym: \"a\" bits: \"1\" }", false}, // two members of a oneof
    {"attr { sym: \"a\" sym: \"b\" }", false},
    {"attr { unused: true unused: false }", false},
    {"rpi { element: 1 element: 2 }", false},
    {"typo: \"a\"", false},                     // unknown fields
    {"attr { typo: 1 }", false},
    {"Name: \"a\"", false},
    {"1: \"a\"", false},
    {"[ext]: 1", false},
    {"name \"a\"", false},                      // no colon
    {"attr < name: \"a\" >", false},            // other delimiters
    {"attr: [ { name: \"a\" } ]", false},       // lists
    {"attr { name: \"a\"", false},              // unclosed
    {"name: \"a\" }", false},
    {"attr { unused: 1 }", false},              // numbers for booleans
    {"attr { unused: yes }", false},
    {"attr { unused: truex }", false},
    {"rpi { element: 0x10 }", false},           // numbers in other forms
    {"rpi { element: 010 }", false},
    {"rpi { element: 1.5 }", false},
    {"rpi { element: 1e3 }", false},
    {"rpi { element: 5x }", false},
    {"rpi { element: - 5 }", false},
    {"rpi { element: 1234567890123456789 }", false},  // more digits than the reader takes
    {"rpi { element: \"1\" }", false},
    {"name: \"a\"\v", false},                   // rarer white space
    {std::string_view("name: \"a\"\0", 10), false},  // NUL bytes
    {std::string_view("name: \"a\0\"", 10), false},
};

TEST(DesignText, InstanceBodiesReadAsTheTextParserReadsThem)
{
    for (const BODY_CASE& c : kInstanceCases) check(c, fitbundle_text::parse_instance);
}

const BODY_CASE kSectorCases[] = {
    {"name: \"CORE_0_0\" name2: \"core\" instance: \"CORE_0_0.lab_0\" instance: 'CORE_0_0.lab_1'", true},
    {"instance: \"a\" name: \"S\" instance: \"b\"", true},
    {"", true},
    {"name: \"S\" name: \"T\"", false},
    {"name2: \"S\" name2: \"T\"", false},
    {"instance: [\"a\", \"b\"]", false},
    {"instance: \"a\" \"b\"", false},
    {"instance { }", false},
    {"name: \"S\" attr { }", false},
};

TEST(DesignText, SectorBodiesReadAsTheTextParserReadsThem)
{
    for (const BODY_CASE& c : kSectorCases) check(c, fitbundle_text::parse_sector);
}

// A top-level instance or sector where the text format takes no field
// (a value, a list's element) is not split out: the whole text is parsed,
// and refused as before.
TEST(DesignText, MessagesOnlySplitWhereAFieldStarts)
{
    const std::string head = "device: \"D\"\nintent { name: \"t\" }\n";
    struct CASE {
        std::string text;
        const char* error;
    };
    const CASE cases[] = {
        {head + "no_vsection_store: instance { name: \"i\" type: \"t\" } true\n",
         "d.design:3: Invalid value for boolean field \"no_vsection_store\". Value: \"instance\"."},
        {head + "no_vsection_store: sector { name: \"S\" } true\n",
         "d.design:3: Invalid value for boolean field \"no_vsection_store\". Value: \"sector\"."},
        {head + "part instance { name: \"i\" type: \"t\" } : \"P\"\n", "d.design:3: Expected \":\", found \"instance\"."},
        {head + "intent: [ sector { name: \"S\" } ]\n", "d.design:3: Expected \"{\", found \"sector\"."},
    };
    for (const CASE& c : cases) {
        std::string error;
        EXPECT_FALSE(dbcm_parse_design(c.text, "d.design", error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
