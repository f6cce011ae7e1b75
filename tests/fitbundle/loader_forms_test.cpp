// The binary form of a design: the same design as its text, chosen by the
// file name or the content, held to the same checks, its faults named by
// byte offset.
#include "common/test_dir.h"
#include "design_fixture.h"
#include "fitbundle/fitbundle_design.pb.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Loads designs in binary and text form and checks that both give the same result, or fail with an
// exact message and position. Text becomes wire bytes through binary_of, goes to dbcm_parse_design
// in memory or to dbcm_load_design by way of a file in the test directory, and describe turns each
// loaded design into a string for comparison. Malformed input sits in a table that drives a
// parameterized test, where errors are matched whole. The later tests cover the nesting limit, a
// fault in a separate intents file, and the many spellings of instances in text.
std::string binary_of(const std::string& text)
{
    fitbundle::DESIGN message;
    // EXPECT is used because ASSERT needs a function that returns void. After a failed parse the
    // function still returns a serialized message, so the failure shows first here. Some
    // kBinaryCases entries call this while the table is built at start-up, outside any test.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message.SerializeAsString();
}

std::string read(const std::string& path)
{
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
    // cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& bytes)
{
    // The stream's destructor flushes and closes the file on return, so a load straight after the
    // call sees all the bytes. An existing file is replaced.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string bits(const VTL_BOOL_VECTOR& v)
{
    std::string s;
    // Bit 0 comes first, so four bits with only bit 0 set read "1000". An empty vector gives an
    // empty string.
    for (std::uint32_t i = 0; i < v.size(); ++i) s += v.get(i) ? '1' : '0';
    return s;
}

// Everything a loaded design holds, as text, so two loads compare whole.
std::string describe(const DBCM_DESIGN& d)
{
    // The comparison sees only what is written to this stream. A field added to the design has to
    // be printed here too, or a difference in it between two loads goes unnoticed.
    std::ostringstream o;
    o << "device " << d.device.get_name() << " part " << d.part << "\n";
    for (const DBCM_INTENT& intent : d.device.get_intents()) {
        // Attributes are compared in the form the flattener gives, not as the nested intents the
        // design was written with.
        const DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(intent);
        o << "intent " << intent.name.cname() << "\n";
        for (const DBCM_ATTRIBUTE& a : flat.get_attributes()) {
            o << "  " << a.name.cname() << " " << a.flat_name << " " << a.rtl_name << " " << a.kind << a.category
              << a.pr_related << " w" << a.width << " d" << a.default_symbol.cname() << bits(a.default_bits) << ":";
            for (const DBCM_ATTRIBUTE::VALUE& v : a.values) {
                o << " " << v.name.cname();
                for (VSYM s : v.pr_symbols) o << "/" << s.cname();
            }
            o << "\n";
        }
    }
    const DBCM_TREE& tree = d.device.get_tree();
    // The same index addresses the chip's instance, its parent and path in the tree, and its rpi
    // settings. Instances print in index order, so two loads that number them differently do not
    // compare equal.
    for (int i = 0; i < d.chip.get_ninstances(); ++i) {
        const DBCM_INSTANCE in = d.chip.get_instance(i);
        o << "instance " << in.get_name().cname() << " " << in.get_type().cname() << " parent " << tree.get_parent(i)
          << " path";
        for (const std::string& p : tree.get_path(i, false)) o << "/" << p;
        for (VSYM a : in.get_attribute_names()) {
            // The name comes from the instance's own attribute list, so the result of find is used
            // without a null check.
            const DBCM_VALUE* v = in.find(a);
            // An exclamation mark stands for a value whose used flag is false. A value with symbol
            // x, bits 01, not used, and mask 10 prints as "x01!10".
            o << " " << a.cname() << "=" << v->symbol.cname() << bits(v->bits) << (v->used ? "" : "!")
              << bits(v->used_mask);
        }
        for (const auto& [element, bit] : d.chip.get_rpi(i).get_settings()) o << " rpi" << element << "=" << bit;
        o << "\n";
    }
    for (int i = 0; i < d.chip.get_nsectors(); ++i) {
        const DBCM_SECTOR& s = d.chip.get_sector(i);
        o << "sector " << s.get_name() << " " << s.get_name2().cname() << ":";
        for (VSYM n : s.get_instances()) o << " " << n.cname();
        o << "\n";
    }
    for (const auto& [id, e] : d.device.get_routing_elements())
        o << "element " << id << " " << e.instance_id << " " << e.uid << " " << e.signal << "\n";
    // A network without nodes still prints its root line, so it differs from a design that has no
    // network at all.
    if (d.crf_network) {
        o << "network root " << d.crf_network->root << ":";
        for (const auto& n : d.crf_network->nodes)
            o << " " << n.graph_index << "," << n.first_child << "," << n.next_sibling << "," << n.parent;
        o << "\n";
    }
    if (const DBCM_VSECTIONS* vs = d.chip.get_vsections())
        for (std::size_t i = 0; i < vs->size(); ++i)
            o << "vsection " << vs->get(i).name << " " << vs->get(i).group << " " << vs->get(i).type << " "
              << vs->get(i).data.size() << " " << vs->get(i).enabled << "\n";
    for (const DBCM_HPSIO_SECTOR& h : d.hpsio) o << "hpsio " << h.key() << " " << h.units << "\n";
    // A null set prints nothing, while a set with no regions still prints its eram line. Region
    // contents enter the text as counts, not item by item.
    for (const DBCM_REGIONS* set : {d.chip.get_pr_regions(), d.chip.get_asd_regions()}) {
        if (!set) continue;
        for (int p = 0; p < set->get_nregions(); ++p) {
            o << "region " << set->get_name(p) << " blocks " << set->get_blocks(p).size() << " elements "
              << set->get_routing_elements(p).size() << " routing " << set->get_routing_blocks(p).size() << " tiles "
              << set->get_power_tiles(p).size() << " vectors " << set->get_vectors(p).size() << "\n";
        }
        o << "eram " << set->get_eram_init_blocks().size() << "\n";
    }
    const DBCM_PROJECT_DATA& p = d.project;
    // An absent sof file name prints as "-".
    o << "project " << p.revision << " " << p.sof_file_name.value_or("-") << " " << p.pofid << " " << p.project_hash
      << " " << p.option_number << " " << p.gzip << " " << p.encrypted_ip_cores << "\n";
    // Only the last path component is kept, because the loads compared here come from different
    // directories. Without a slash, rfind gives npos, npos + 1 wraps to 0, and the whole name is
    // printed.
    if (d.routing_graph_file) o << "graph " << d.routing_graph_file->substr(d.routing_graph_file->rfind('/') + 1) << "\n";
    return o.str();
}

// Every sample, its intents file with it, written in the binary form under
// the same names (the content chooses the form), loads to the same design.
TEST(LoaderForms, BinarySamplesEqualTheirText)
{
    const std::string dir = test_dir::here().string();
    // These are written before any sample is loaded, because a bare intents_from name is looked up
    // in the directory of the design that names it.
    for (const char* intents : {"varlo_intents.design", "brenic_intents.design"})
        write(dir + "/" + intents, binary_of(read(design_path(intents))));
    for (const char* name : {"varlo_sample.design", "varlo_missing_attribute.design", "varlo_conflict.design",
                             "varlo_regions.design", "brenic_sample.design", "brenic_no_network.design"}) {
        // The same bytes serve twice: written to disk under the .design name, then passed in
        // memory under a .binpb name that is not written. The directory in that second name still
        // leads to the binary intents files.
        const std::string binary = binary_of(read(design_path(name)));
        write(dir + "/" + name, binary);
        std::string error;
        auto from_text = dbcm_load_design(design_path(name), error);
        // ASSERT ends the test here, since describe dereferences the loaded design.
        ASSERT_TRUE(from_text) << error;
        auto from_binary = dbcm_load_design(dir + "/" + name, error);
        ASSERT_TRUE(from_binary) << error;
        EXPECT_EQ(describe(*from_binary), describe(*from_text)) << name;
        // The suffix chooses the binary form as well.
        auto by_suffix = dbcm_parse_design(binary, dir + "/" + name + ".binpb", error);
        ASSERT_TRUE(by_suffix) << error;
        EXPECT_EQ(describe(*by_suffix), describe(*from_text)) << name;
    }
}

TEST(LoaderForms, FormChosenBySuffixThenContent)
{
    // A device name alone is a complete design, so only the choice of form decides how these calls
    // end.
    const std::string text = "device: \"D\"\n";
    std::string error;
    EXPECT_TRUE(dbcm_parse_design(text, "d.design", error)) << error;
    EXPECT_TRUE(dbcm_parse_design(text, "d.txtpb", error)) << error;
    // The name does not ask for binary here; the bytes 0A 01 44 have to show it themselves.
    EXPECT_TRUE(dbcm_parse_design(binary_of(text), "d.design", error)) << error;
    // Text named as binary is read as binary: 'd' (0x64) is field 12 with
    // wire type 4, which the schema does not have.
    EXPECT_FALSE(dbcm_parse_design(text, "d.binpb", error));
    // The tag 0x64 splits into 0x64 >> 3 = 12, the field project, and 0x64 & 7 = 4. That field is
    // length-delimited, wire type 2, so the first byte already fails.
    EXPECT_EQ(error, "d.binpb: byte 0: field project of \"fitbundle.DESIGN\" has wire type 4, not 2");
    // An empty file is text without a device.
    EXPECT_FALSE(dbcm_parse_design("", "d.design", error));
    EXPECT_EQ(error, "d.design:1: the design names no device");
    EXPECT_FALSE(dbcm_parse_design("", "d.binpb", error));
    EXPECT_EQ(error, "d.binpb: byte 0: the design names no device");
}

// One rejected input. The description also becomes the test's name, so it must stay unique once
// its punctuation and spaces are replaced.
struct BINARY_CASE {
    const char* what;
    // Hex escapes in the table end their literal before a letter such as D, which would otherwise
    // be read as another hex digit. The explicit length must equal the byte count: 0A 01 44 22 80
    // is 5.
    std::string bytes;
    // Offsets count from the start of the whole input, even inside nested messages. In the oneof
    // case the device takes bytes 0 to 2, the instance header 3 and 4, its name and type 5 to 10,
    // the attr header 11 and 12, and the attr's name and sym 13 to 18, so the tag of bits is at
    // 19.
    const char* error;  // after "<file>: byte "
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BINARY_CASE. Without it a failing case would be shown as raw bytes.
void PrintTo(const BINARY_CASE& c, std::ostream* os) { *os << c.what; }

std::unique_ptr<fitbundle::DESIGN> parsed(const std::string& binary)
{
    auto d = std::make_unique<fitbundle::DESIGN>();
    // Protobuf's default limit of 100 nested messages lets the 65-deep design through, so the
    // refusal under test comes from the loader call.
    EXPECT_TRUE(d->ParseFromString(binary));
    return d;
}

// `depth` intents, each the sub-intent of the one before.
std::string nested_intents(int depth)
{
    fitbundle::DESIGN d;
    d.set_device("D");
    fitbundle::INTENT* intent = d.add_intent();
    // Each pass names the current intent and steps into a new sub-intent; the last one is named
    // after the loop. A depth of 3 makes two passes and three intents, and a depth of 1 makes
    // none.
    for (int i = 1; i < depth; ++i) {
        intent->set_name("i");
        intent = intent->add_sub();
    }
    intent->set_name("i");
    return d.SerializeAsString();
}

// Faults of the wire bytes and the loader's own checks, with the offset of
// the field at fault.
const BINARY_CASE kBinaryCases[] = {
    {"truncated number", std::string("\x0a\x01" "D" "\x22\x80", 5), "4: the bytes end inside a number"},
    {"length past the end", std::string("\x0a\x05" "D", 3), "0: field device runs past the end of its message"},
    {"unknown field", std::string("\x0a\x01" "D" "\xf8\x01\x01", 6),
     "3: message type \"fitbundle.DESIGN\" has no field number 31"},
    {"wrong wire type", std::string("\x0a\x01" "D" "\x20\x01", 5),
     "3: field instance of \"fitbundle.DESIGN\" has wire type 0, not 2"},
    {"singular field twice", std::string("\x0a\x01" "D" "\x0a\x01" "E", 6), "3: non-repeated field device given twice"},
    {"enumeration value outside the schema",
     std::string("\x0a\x01" "D" "\x1a\x07\x12\x05\x0a\x01" "a" "\x10\x07", 12),
     "10: 7 is not a value of kind (fitbundle.ATTRIBUTE.KIND)"},
    {"integer outside its type", std::string("\x0a\x01" "D" "\x4a\x08\x0a\x06\x08\x80\x80\x80\x80\x10", 13),
     "7: value of x0 outside a 32-bit unsigned integer"},
    {"two members of a oneof",
     std::string("\x0a\x01" "D" "\x22\x11\x0a\x01" "A" "\x12\x01" "t" "\x1a\x09\x0a\x01" "a" "\x12\x01" "x"
                 "\x1a\x01" "1",
                 22),
     "19: field bits given with another member of oneof value"},
    {"no device", binary_of("part: \"P\""), "0: the design names no device"},
    {"second instance", binary_of("device: \"D\"\ninstance { name: \"A\" type: \"t\" }\ninstance { name: \"A\" type: \"t\" }"),
     "11: second instance named \"A\""},
    {"unknown instance in sector", binary_of("device: \"D\"\nsector { name: \"S\" instance: \"B\" instance: \"X\" }"),
     "8: unknown instance \"B\""},
    {"bad value of an instance",
     binary_of("device: \"D\"\nintents_from: \"varlo_intents.design\"\n"
               "instance { name: \"A\" type: \"lab\" attr { name: \"mode\" sym: \"MAYBE\" } }"),
     "21: \"MAYBE\" is not a value of \"mode\""},
};

class LoaderBinaryErrors : public testing::TestWithParam<BINARY_CASE> {};

TEST_P(LoaderBinaryErrors, RejectedWithFileAndOffset)
{
    std::string error;
    // The bytes come from the table. The path supplies the .binpb suffix that selects the binary
    // form and the directory in which varlo_intents.design is found.
    EXPECT_FALSE(dbcm_parse_design(GetParam().bytes, design_path("inline.binpb"), error));
    // Cases written as text are serialized in field-number order, not in the order of the text. In
    // the bad-value case the instance therefore precedes intents_from: 3 bytes of device, 2 of
    // instance header, 3 of name, 5 of type, 2 of attr header and 6 of attr name put sym at 21.
    EXPECT_EQ(error, design_path("inline.binpb") + ": byte " + GetParam().error) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderBinaryErrors, testing::ValuesIn(kBinaryCases),
                         [](const testing::TestParamInfo<BINARY_CASE>& case_info) {
                             std::string name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "no device" becomes "no_device". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (const char* c = case_info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// At most 64 messages nest below the design, in either form.
TEST(LoaderForms, NestingIsBounded)
{
    std::string error;
    for (const bool binary : {false, true}) {
        const std::string file = binary ? "d.binpb" : "d.txtpb";
        std::string bytes = nested_intents(64);
        // The message is fully parsed from the old bytes before printing overwrites them, so one
        // string can be both source and target.
        if (!binary) google::protobuf::TextFormat::PrintToString(*parsed(bytes), &bytes);
        EXPECT_TRUE(dbcm_parse_design(bytes, file, error)) << error;
        // One level more than the accepted 64 must fail, which pins the limit from both sides.
        bytes = nested_intents(65);
        if (!binary) google::protobuf::TextFormat::PrintToString(*parsed(bytes), &bytes);
        EXPECT_FALSE(dbcm_parse_design(bytes, file, error));
        // Each form words the refusal differently, so just the fixed part of the message is looked
        // for.
        EXPECT_NE(error.find(binary ? ": messages nested more than 64 deep" : "recursion limit of 64"),
                  std::string::npos)
            << error;
    }
}

// A fault inside a binary intents file names that file and its offset; the
// text design that names it keeps its lines.
TEST(LoaderForms, IntentsFileInBinaryNamesItsOffset)
{
    const std::string dir = test_dir::here().string();
    // The intent fills bytes 0 to 4: tag, length, and three bytes for its name. The tag of
    // routing_graph, the field at fault, is therefore at byte 5.
    write(dir + "/intents.binpb", binary_of("intent { name: \"t\" }\nrouting_graph: \"g\""));
    write(dir + "/top.design", "device: \"D\"\nintents_from: \"intents.binpb\"\n");
    std::string error;
    EXPECT_FALSE(dbcm_load_design(dir + "/top.design", error));
    EXPECT_EQ(error, dir + "/intents.binpb: byte 5: an intents file holds intents only, not routing_graph");
}

}  // namespace

// A text design's instances are parsed one at a time: every way the text
// format writes them loads to the design the whole text holds, and a fault
// inside an instance names its line in the whole file.
TEST(LoaderForms, TextInstancesWrittenEveryWayLoadAlike)
{
    // The part string holds braces, the word instance and a hash sign, which must not be taken for
    // structure. This head is exactly two lines long, and the line numbers expected below count on
    // that.
    const std::string head = "device: \"D\" part: \"p}{ instance { #\"\n"
                             "intent { name: \"t\" attribute { name: \"a\" value { name: \"x\" } value { name: \"y\" } } }\n";
    const std::string canonical = head + "instance { name: \"i0\" type: \"t\" attr { name: \"a\" sym: \"x\" } }\n"
                                         "instance { name: \"i1\" type: \"t\" attr { name: \"a\" sym: \"y\" } }\n"
                                         "sector { name: \"S\" instance: \"i0\" instance: \"i1\" }\n";
    std::string error;
    // The reference is loaded from the binary form, so it does not depend on how text instances
    // are split up.
    auto expected = dbcm_parse_design(binary_of(canonical), "d.binpb", error);
    ASSERT_TRUE(expected) << error;
    const std::string want = describe(*expected);
    const std::string i0 = "name: \"i0\" type: \"t\" attr { name: \"a\" sym: \"x\" }";
    const std::string i1 = "name: \"i1\" type: \"t\" attr { name: \"a\" sym: \"y\" }";
    const std::string sector = "sector { name: \"S\" instance: \"i0\" instance: \"i1\" }\n";
    // Each variant keeps i0 before i1, because describe prints instances by index. Two of them put
    // the sector ahead of i1, which it already names. In the escaped variant \x30 is the character
    // 0, and the adjacent strings "i" "0" join to i0.
    const std::string variants[] = {
        canonical,
        head + "instance: {" + i0 + "}\ninstance:{" + i1 + "}\n" + sector,
        head + "instance <" + i0 + ">\ninstance: <" + i1 + ">\n" + sector,
        // Comments and strings that hold delimiters and the field's name.
        head + "# instance { name: \"no\" }\ninstance # }\n {" + i0 + " # }\n}\n" + sector + "instance {" + i1 +
            " # >\n}\n",
        // The list form: the whole text is parsed at once.
        head + "instance: [{" + i0 + "}, {" + i1 + "}]\n" + sector,
        // Instances after other fields.
        head + "instance {" + i0 + "}\n" + sector + "instance {" + i1 + "}\n",
        // Forms the fast reader leaves to the text parser, in instances and
        // sectors.
        head + "instance { name: \"i\\x30\"; type: \"t\", attr { name: \"a\" sym: \"x\" } }\ninstance {" + i1 +
            "}\nsector { name: \"S\" # c\n instance: \"i\" \"0\" instance: 'i1' }\n",
        head + "instance {" + i0 + "}\ninstance {" + i1 + "}\nsector: < name: \"S\" instance: [\"i0\", \"i1\"] >\n",
    };
    for (const std::string& text : variants) {
        auto loaded = dbcm_parse_design(text, "d.design", error);
        ASSERT_TRUE(loaded) << error << "\n" << text;
        EXPECT_EQ(describe(*loaded), want) << text;
    }

    // Faults inside the second instance name their lines in the whole text.
    EXPECT_FALSE(dbcm_parse_design(head + "instance {" + i0 + "}\n\ninstance {\n name: \"i1\" type: \"t\"\n attr { name: \"b\" sym: \"x\" } }\n",
                                   "d.design", error));
    EXPECT_EQ(error, "d.design:7: block type \"t\" has no attribute \"b\"");
    EXPECT_FALSE(dbcm_parse_design(head + "instance {" + i0 + "}\n\ninstance {\n name: \"i1\" typo: \"t\" }\n", "d.design",
                                   error));
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind("d.design:6:", 0), 0u) << error;
    // And so do faults inside a sector, found by the loader or the parser.
    const std::string both = head + "instance {" + i0 + "}\ninstance {" + i1 + "}\n";
    EXPECT_FALSE(dbcm_parse_design(both + "sector { name: \"S\"\n instance: \"i0\"\n instance: \"X\" }\n", "d.design", error));
    EXPECT_EQ(error, "d.design:7: unknown instance \"X\"");
    EXPECT_FALSE(dbcm_parse_design(both + "sector { name: \"S\"\n nme: \"i0\" }\n", "d.design", error));
    EXPECT_EQ(error, "d.design:6: Message type \"fitbundle.SECTOR\" has no field named \"nme\".");
}
