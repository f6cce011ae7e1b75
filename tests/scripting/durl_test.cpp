// The DURL printer: its pattern table seen through a recording print
// object, the no-match text, the kind-name lookups, the device and
// block-type queries on the sample databases and on a small database built
// in code, and the address, block-instance, SOF and metadata queries on
// the sample devices and on the assembled sample SOF.
#include "bitforge/asm2_util.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_tcl_args_auto.h"
#include "bitforge/scripting/asm2_url.h"
#include "cmdbinder/cmdbinder.h"
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "hostprog/part_registration.h"
#include "partselect/partselect.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <iostream>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HANDLE = ASM2_ISCRIPTING0::HANDLE;

// The no-match text's help line: it names the DURL page that the build put
// beside the test program's folder.
std::string help_line()
{
    // canonical resolves links and dot segments and needs the page to exist; if it is absent, the
    // call throws, so a test that builds its expected text with this helper fails there and not at
    // the comparison.
    return "See " + std::filesystem::canonical(FW_DURL_DOC_PAGE).string() + " for DURL examples\n";
}

// Records each call as "<operation>(<arguments>)".
class RECORDING_PRINT final : public ASM2_IURL_PRINT {
public:
    // Holds the latest call alone, so a second call in the same query would overwrite the first.
    // The row test empties it before a query, which makes a query that reaches no operation show
    // up as an empty string and not as the previous row's text.
    std::string last;

    // An absent argument arrives as a null pointer, from which a std::string must not be built.
    // Writing "null" also keeps it apart from an empty argument, which leaves nothing between the
    // commas.
    static std::string t(const char* text) { return text != nullptr ? text : "null"; }
    // The signed cast makes the handle that stands for "no SOF" readable: the rows for /devices
    // queries expect -1 here, while /sof/7 gives 7.
    static std::string h(HANDLE handle) { return std::to_string(static_cast<std::int32_t>(handle)); }
    void call(const std::string& text) { last = text; }

    void print_devices() override { call("print_devices()"); }
    void print_parts() override { call("print_parts()"); }
    void print_device(const char* d) override { call("print_device(" + t(d) + ")"); }
    void print_device_blocks(const char* d) override { call("print_device_blocks(" + t(d) + ")"); }
    void print_device_dimensions(const char* d) override { call("print_device_dimensions(" + t(d) + ")"); }
    void print_device_info(const char* d) override { call("print_device_info(" + t(d) + ")"); }
    void print_device_json(const char* d) override { call("print_device_json(" + t(d) + ")"); }
    void print_device_parts(const char* d) override { call("print_device_parts(" + t(d) + ")"); }
    void print_block_type(const char* d, const char* b) override { call("print_block_type(" + t(d) + "," + t(b) + ")"); }
    void print_block_attributes(const char* d, const char* b) override
    {
        call("print_block_attributes(" + t(d) + "," + t(b) + ")");
    }
    void print_block_bits(const char* d, const char* b) override { call("print_block_bits(" + t(d) + "," + t(b) + ")"); }
    void print_block_uids(const char* d, const char* b) override { call("print_block_uids(" + t(d) + "," + t(b) + ")"); }
    void print_block_aliases(const char* d, const char* b) override
    {
        call("print_block_aliases(" + t(d) + "," + t(b) + ")");
    }
    void print_block_abits(const char* d, const char* b) override
    {
        call("print_block_abits(" + t(d) + "," + t(b) + ")");
    }
    void print_sof(HANDLE handle) override { call("print_sof(" + h(handle) + ")"); }
    // Serves both device and SOF queries: the former pass a device name with handle -1, the latter
    // a null name with a real handle. The flag tells bits or addresses (true) from attributes
    // (false), and a null name asks for the whole listing. For example /sof/7/u/attributes/a
    // arrives as (null,7,u,false,a).
    void print_uid(const char* d, HANDLE handle, const char* uid, bool bits, const char* name) override
    {
        call("print_uid(" + t(d) + "," + h(handle) + "," + t(uid) + "," + (bits ? "true" : "false") + "," + t(name) +
             ")");
    }
    void print_uid_bits(const char* d, HANDLE handle, const char* uid) override
    {
        call("print_uid_bits(" + t(d) + "," + h(handle) + "," + t(uid) + ")");
    }
    // A query without a sector part arrives with the kind "core" and row and column 0, so
    // /devices/d/cram/3 and /devices/d/core/0/0/cram/3 ask for the same place.
    void print_address_1d(const char* d, HANDLE handle, const char* kind, std::int32_t row, std::int32_t column,
                          const char* memory, std::int32_t offset) override
    {
        call("print_address_1d(" + t(d) + "," + h(handle) + "," + t(kind) + "," + std::to_string(row) + "," +
             std::to_string(column) + "," + t(memory) + "," + std::to_string(offset) + ")");
    }
    // The two last numbers keep the order of the path: cram/3/4 is data bit 3, address 4. Swapping
    // them here would let a printer with swapped arguments pass.
    void print_address_2d(const char* d, HANDLE handle, const char* kind, std::int32_t row, std::int32_t column,
                          const char* memory, std::int32_t bdata, std::int32_t badd) override
    {
        call("print_address_2d(" + t(d) + "," + h(handle) + "," + t(kind) + "," + std::to_string(row) + "," +
             std::to_string(column) + "," + t(memory) + "," + std::to_string(bdata) + "," + std::to_string(badd) +
             ")");
    }
    void print_metadata(HANDLE handle) override { call("print_metadata(" + h(handle) + ")"); }
    void print_metadata_value(HANDLE handle, const char* name) override
    {
        call("print_metadata_value(" + h(handle) + "," + t(name) + ")");
    }
    void print_no_match() override { call("print_no_match()"); }
};

// Device "tq1" of the given family, without parts: the block type "probe"
// (an enumeration over two bits, a 3-bit vector, three addressable bits)
// placed twice in the sector type "default" (once excluded), and the block
// type "bare" without attributes, bits or instances.
void register_tq1(const std::string& family)
{
    ASMMDB_BUILDER b(family);
    // The bits b0 and b1 serve both attributes, so the alias listing must name them twice, once
    // under sel and once under vec. b2 lies in another namespace than the other two, which brings
    // out both address forms: data and add for CRAM, chain and index for OPTION.
    b.block_type("probe")
        .enum_attribute("sel", {"off", "on"})
        .bitvec_attribute("vec", 3)
        .bit_at("b0", IASMMDB::CRAM, 0, 0)
        .bit_at("b1", IASMMDB::CRAM, 1, 0)
        .bit_at("b2", IASMMDB::OPTION, 0, 5)
        .map_enum("sel", {"b0", "b1"}, {{3, 3}, {4, 4}})
        .map_bitvec("vec", {"b0", "b1", "b2"}, {0, 1, 2});
    // A type with nothing in it shows what the listings print when there is nothing to list. It
    // comes second, and the Blocks section is expected to keep that order.
    b.block_type("bare");
    // The name matters: the Dimensions section of a device takes its numbers from the sector type
    // "default". FaultyDatabaseErrors builds a device without one and gets an error at that point.
    auto sector = b.sector_type("default", IASMMDB::CORE);
    // These sizes come back as "Option : width = 64" and "CRAM : data_width = 8 add_width = 4" in
    // the Dimensions section.
    sector.nspace_1d(IASMMDB::OPTION, 64).nspace_2d(IASMMDB::CRAM, 8, 4);
    sector.pblock("probe_0", "probe").area_2d(IASMMDB::CRAM, 0, 1, 0, 2).area_1d(IASMMDB::OPTION, 0, 8);
    // An excluded instance must be neither counted nor listed: the tests expect one uid for probe,
    // not two, and no line for probe_v.
    sector.pblock("probe_v", "probe").area_2d(IASMMDB::CRAM, 1, 1, 0, 2).excluded();
    b.device("tq1", "tq_icd", "v0").sector(IASMMDB::CORE, 0, 0, "default");
    // Queries on /devices/tq1 find the device through this registry, under this name. The callers
    // use the same name with different families, so each test must register its own variant before
    // its first query.
    asmmdb_get_type_factory_registry()->register_factory("tq1", b.build());
}

// Gives a test the sample databases and a state without open handles, and turns a query into its
// printed text. The tests name handles by number (/sof/0, /sof/7), so they depend on the numbering
// starting from 0 in a state that has just been closed.
class Durl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A handle left open by an earlier test would shift the numbers that this test's opens
        // return, and /sof/0 would then name another design.
        asm2_get_istate().close_all();
        register_sample_ddb();
        // open_assembled_sample expects a posted error count of 0, so messages recorded by an
        // earlier test must not carry over into this one.
        msg_clear_recorded();
    }
    void TearDown() override
    {
        asm2_get_istate().close_all();
        cfg_clear_all();
    }
    static std::string print(const std::string& query)
    {
        std::ostringstream out;
        asm2_get_istate().print_to_stream(out, query.c_str());
        return out.str();
    }
    // Runs a query that must stop with an internal error; the text written
    // before the error.
    static std::string print_failing(const std::string& query, const std::string& error)
    {
        // The stream lives outside the checked expression, so the text written before the error is
        // still there to return. Callers compare it to show how far a printer got before it
        // stopped.
        std::ostringstream out;
        EXPECT_INTERNAL_ERROR(asm2_get_istate().print_to_stream(out, query.c_str()), error);
        return out.str();
    }
    // The sample Varlo design assembled through the state, written and
    // reopened from its SOF: handle 0. The SOF is made once per process.
    static ASM2_ISCRIPTING0::HANDLE open_assembled_sample()
    {
        // Caches the file's content, not its path or handle, since a handle does not outlive the
        // close_all around each test. If assembling fails, the string stays empty and the next
        // caller tries again.
        static std::string bytes;
        if (bytes.empty()) {
            // These settings and the current part are needed for assembling alone. They are made
            // on the first call in the process; later calls go straight to reopening the cached
            // bytes, so a test cannot count on them being set afterwards.
            acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
            acf_set_value(1582, "ON");
            EXPECT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
            std::string error;
            std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(sample_design("varlo_sample.design"), error);
            // A fatal gtest assertion cannot be used in a function that returns a value, hence the
            // expectation followed by a plain return. The invalid handle then stops the callers,
            // which assert that they got 0.
            EXPECT_TRUE(chip) << error;
            if (!chip) return ASM2_ISCRIPTING0::kInvalidHandle;
            const std::string assembled = scratch::scratch_dir() + "/assembled.sof";
            // The path has to be set before assemble_chip, which writes the SOF there; the stream
            // below reads the result from the same path.
            chip->set_sof_path(assembled);
            asm2_get_istate().assemble_chip(*chip);
            EXPECT_EQ(msg_posted_error_count(), 0);
            // Binary mode keeps the bytes as written. The block-level stream is read to its end
            // here, so the cached copy is complete before the state is closed.
            std::ifstream in(assembled, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // Assembling works through the same state as the queries. Closing it here lets
            // open_sof below hand out handle 0 on the first call just as on later ones, where no
            // assembling took place.
            asm2_get_istate().close_all();
        }
        const std::string path = scratch::write_file("sample.sof", bytes);
        return asm2_get_istate().open_sof(path.c_str());
    }
};

TEST_F(Durl, EveryRowReachesItsOperationWithItsArguments)
{
    // Many paths have the same shape, so the table also pins which pattern wins: /devices/d/info
    // is the info section while /devices/d/b is a block type, and /devices/d/cram/3 is an address,
    // not a block. In addrs/x/y the rest of the path stays in one piece as the name "x/y".
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"/devices", "print_devices()"},
        {"/parts", "print_parts()"},
        {"/devices/d", "print_device(d)"},
        {"/devices/d/blocks", "print_device_blocks(d)"},
        {"/devices/d/dimensions", "print_device_dimensions(d)"},
        {"/devices/d/info", "print_device_info(d)"},
        {"/devices/d/json", "print_device_json(d)"},
        {"/devices/d/parts", "print_device_parts(d)"},
        {"/devices/d/b", "print_block_type(d,b)"},
        {"/devices/d/b/attributes", "print_block_attributes(d,b)"},
        {"/devices/d/b/bits", "print_block_bits(d,b)"},
        {"/devices/d/b/uids", "print_block_uids(d,b)"},
        {"/devices/d/b/aliases", "print_block_aliases(d,b)"},
        {"/devices/d/b/abits", "print_block_abits(d,b)"},
        {"/devices/d/u/addrs", "print_uid(d,-1,u,true,null)"},
        {"/devices/d/u/addrs/x/y", "print_uid(d,-1,u,true,x/y)"},
        {"/devices/d/cram/3/4", "print_address_2d(d,-1,core,0,0,cram,3,4)"},
        {"/devices/d/cram/3", "print_address_1d(d,-1,core,0,0,cram,3)"},
        {"/devices/d/hssi/1/2/cram/3/4", "print_address_2d(d,-1,hssi,1,2,cram,3,4)"},
        {"/devices/d/hssi/1/2/option/3", "print_address_1d(d,-1,hssi,1,2,option,3)"},
        {"/sof/7", "print_sof(7)"},
        {"/sof/7/u", "print_uid_bits(null,7,u)"},
        {"/sof/7/u/attributes", "print_uid(null,7,u,false,null)"},
        {"/sof/7/u/attributes/a", "print_uid(null,7,u,false,a)"},
        {"/sof/7/u/bits", "print_uid(null,7,u,true,null)"},
        {"/sof/7/u/bits/b", "print_uid(null,7,u,true,b)"},
        {"/sof/7/cram/3/4", "print_address_2d(null,7,core,0,0,cram,3,4)"},
        {"/sof/7/cram/3", "print_address_1d(null,7,core,0,0,cram,3)"},
        {"/sof/7/io/1/2/cram/3/4", "print_address_2d(null,7,io,1,2,cram,3,4)"},
        {"/sof/7/io/1/2/eram/3", "print_address_1d(null,7,io,1,2,eram,3)"},
        {"/metadata/7", "print_metadata(7)"},
        {"/metadata/7/n", "print_metadata_value(7,n)"},
        {"/nothing", "print_no_match()"},
    };
    // With the recorder in place of the real print object no name is looked up, so made-up names
    // such as d, b and u and the unopened handle 7 serve as arguments.
    RECORDING_PRINT recording;
    std::unique_ptr<ASM2_IURL_PRINTER> printer(asm2_url_printer_new(asm2_get_istate(), recording));
    for (const auto& [query, expected] : rows) {
        SCOPED_TRACE(query);
        recording.last.clear();
        std::ostringstream out;
        // The return value says whether a pattern matched. It is expected to be true for the whole
        // table except /nothing, where the printer reports false and still calls print_no_match.
        EXPECT_EQ(printer->print(out, query), std::string(expected) != "print_no_match()");
        EXPECT_EQ(recording.last, expected);
    }
}

TEST_F(Durl, NoMatchText)
{
    // Without a second argument the factory supplies its own print object, so this checks the real
    // text. No pattern is listed between the heading and the help line.
    std::unique_ptr<ASM2_IURL_PRINTER> printer(asm2_url_printer_new(asm2_get_istate()));
    std::ostringstream out;
    EXPECT_FALSE(printer->print(out, "/nothing"));
    EXPECT_EQ(out.str(),
              "print(/nothing) failed to find a matching pattern\nAvailable Patterns:\n" + help_line());
}

// A name that is not known gives a fixed number and no error: 20 for sector kinds, 18 for memory
// kinds. The two sets do not mix, so "cram" is no sector kind and "core" no memory kind.
TEST_F(Durl, SectorKindsIgnoreCaseMemoryKindsDoNot)
{
    for (const char* name : {"core", "Core", "CORE"}) EXPECT_EQ(asm2_url_sector_kind(name), 0) << name;
    EXPECT_EQ(asm2_url_sector_kind("hnoc_ssmpll"), 13);
    EXPECT_EQ(asm2_url_sector_kind("iopll"), 19);
    for (const char* name : {"hbm", "SDM", "max_type", "", "cram"}) EXPECT_EQ(asm2_url_sector_kind(name), 20) << name;
    EXPECT_EQ(asm2_url_memory_kind("cram"), 2);
    EXPECT_EQ(asm2_url_memory_kind("iocsr"), 8);
    EXPECT_EQ(asm2_url_memory_kind("shadow_option"), 1);
    for (const char* name : {"CRAM", "Cram", "core", ""}) EXPECT_EQ(asm2_url_memory_kind(name), 18) << name;
}

// A file that cannot be opened yields an empty string and no error of its own. The comparison then
// fails and shows the complete output as the difference.
std::string read_golden(const std::string& name)
{
    std::ifstream in(std::string(FW_DURL_GOLDEN_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Durl, SampleGoldenOutputs)
{
    for (const char* device : {"vx100", "br20"}) {
        // The block type must exist in the device at hand, because the listings below stop with an
        // internal error on an unknown type.
        const std::string block = std::string(device) == "vx100" ? "lab" : "ram";
        std::string all;
        // The list mixes literals with joined strings. The first two are wrapped in std::string
        // since the loop deduces one element type for the braces and would not compile with a bare
        // literal among them.
        for (const std::string& query :
             {std::string("/devices"), std::string("/parts"), "/devices/" + std::string(device),
              "/devices/" + std::string(device) + "/blocks", "/devices/" + std::string(device) + "/dimensions",
              "/devices/" + std::string(device) + "/info", "/devices/" + std::string(device) + "/json",
              "/devices/" + std::string(device) + "/parts", "/devices/" + std::string(device) + "/" + block,
              "/devices/" + std::string(device) + "/" + block + "/attributes",
              "/devices/" + std::string(device) + "/" + block + "/bits",
              "/devices/" + std::string(device) + "/" + block + "/uids",
              "/devices/" + std::string(device) + "/" + block + "/aliases",
              "/devices/" + std::string(device) + "/" + block + "/abits"})
            all += "=== " + query + "\n" + print(query);
        // Regeneration by hand: FW_DURL_GOLDEN_OUT=<directory> writes the
        // outputs there for review.
        if (const char* dir = std::getenv("FW_DURL_GOLDEN_OUT")) std::ofstream(std::string(dir) + "/" + device + ".txt") << all;
        // The comparison runs in a regeneration run too, so such a run still fails as long as the
        // stored file differs. The "=== <query>" lines in the text show which query a difference
        // belongs to.
        EXPECT_EQ(all, read_golden(std::string(device) + ".txt")) << device;
    }
}

TEST_F(Durl, BuiltDeviceEdgeCases)
{
    register_tq1("varlo");
    // No parts: the section stays with its braces; "bare" adds nothing.
    const std::string device = print("/devices/tq1");
    // In "probe(1,2,3,3)" the 1 is probe_0 alone, as the excluded probe_v is left out. The totals
    // weight a type by its uids: 1 x 2 attributes for probe plus 0 x 0 for bare gives 2, split
    // into one enumeration and one vector of width 3.
    EXPECT_EQ(device,
              "Info = {\nName = tq1\nFamily = varlo\nICD Device = tq_icd\nICD Version = v0\n}\n"
              "Dimensions = {\nOption : width = 64\nCRAM : data_width = 8 add_width = 4\n}\n"
              "Blocks = {\n# block(num_uids, num_attributes, num_bcm_bits, num_frba_bits)\n"
              "probe(1,2,3,3)\nbare(0,0,0,0)\n"
              "Number of Attributes      = 2\nNumber of Enum Attributes = 1\n"
              "Number of Bits Attributes = 1\nWidth  of Bits Attributes = 3\n}\n"
              "JSON = {\nNot defined\n}\nParts = {\n}\n");
    // Asked for alone, the parts listing of a device without parts is empty; the heading and
    // braces seen above belong to the full device listing.
    EXPECT_EQ(print("/devices/tq1/parts"), "");
    // Unweighted counts of one block type.
    EXPECT_EQ(print("/devices/tq1/probe"),
              "Number of Attributes      = 2\nNumber of Enum Attributes = 1\n"
              "Number of Bits Attributes = 1\nWidth  of Bits Attributes = 3\nNumber of Bits = 3\n");
    // The sector's heading line comes first and its instances follow, with the sector's name and a
    // dot before the instance name.
    EXPECT_EQ(print("/devices/tq1/probe/uids"), "Instances available at: CORE_0_0\nCORE_0_0.probe_0\n");
    EXPECT_EQ(print("/devices/tq1/bare/abits"), "block_type = bare\n\n\n");
    // The pairs are those given to bit_at in register_tq1: CRAM 1, 0 for b1 reads "data=1 add=0",
    // and OPTION 0, 5 for b2 reads "chain=0 index=5".
    EXPECT_EQ(print("/devices/tq1/probe/abits"),
              "block_type = probe\n\n\nb0 = abit(data=0 add=0)\nb1 = abit(data=1 add=0)\n"
              "b2 = abit(chain=0 index=5)\n");
    // The explanation comes before the braces whatever the block type holds, so both alias checks
    // share it.
    const std::string legend =
        "\nBit aliases are of the form\n\n   <bitname>:\n      <attribute1>\n      <attribute2>\n      ...\n\n"
        "Address aliases are of the form\n\n   <address>:\n      <bitname1>\n      <bitname2>\n      ...\n\n";
    EXPECT_EQ(print("/devices/tq1/bare/aliases"),
              legend + "{\n   bit_aliases = {\n   }\n   address_aliases = {\n   }\n}\n");
    // The number in round brackets is the position in the block type: sel is attribute 0, vec
    // attribute 1, b2 bit 2. The square brackets hold the index within a vector, and an
    // enumeration shows -1. b0 and b1 appear twice among the bit aliases, as two attributes use
    // them, but once among the addresses.
    EXPECT_EQ(print("/devices/tq1/probe/aliases"),
              legend +
                  "{\n   bit_aliases = {\n   b0(0):\n      sel[-1](0)\n   b1(1):\n      sel[-1](0)\n"
                  "   b0(0):\n      vec[0](1)\n   b1(1):\n      vec[1](1)\n   b2(2):\n      vec[2](1)\n   }\n"
                  "   address_aliases = {\n   (0,0):\n      b0(0)\n   (1,0):\n      b1(1)\n   (0,5):\n      b2(2)\n"
                  "   }\n}\n");
}

TEST_F(Durl, FamilyWithoutFamilyWordListsNoUids)
{
    // Apart from its family the device equals the one in the test above, which lists probe_0. The
    // empty text thus comes from the family alone: an unrecognised one yields no headings, no
    // instances and no error.
    register_tq1("other");
    EXPECT_EQ(print("/devices/tq1/probe/uids"), "");
}

TEST_F(Durl, LookupErrorsKeepWhatWasWritten)
{
    print_failing("/devices/nodev/info", "Unknown device name: nodev");
    print_failing("/devices/vx100/nosuch", "Unknown block type nosuch");
    print_failing("/devices/vx100/nosuch/uids", "Unknown block type = nosuch");
    // The abits printer looks the type up before it writes its "block_type" heading, so nothing is
    // left in the stream. The aliases printer checked below works the other way round and has
    // already written its explanation.
    EXPECT_EQ(print_failing("/devices/vx100/nosuch/abits", "type nosuch is unknown"), "");
    // A symbol that names no block type (a device name).
    print_failing("/devices/vx100/vx100/bits", "Unknown block type vx100");
    // Written before the error stays.
    EXPECT_EQ(print_failing("/devices/vx100/nosuch/aliases", "Unknown block type nosuch").rfind("\nBit aliases", 0),
              0u);
}

TEST_F(Durl, FaultyDatabaseErrors)
{
    ASMMDB_BUILDER b("varlo");
    b.block_type("probe");
    // The sector type is called "core", so the lookup of "default" for the dimensions finds
    // nothing. The error comes after the opening brace, which is why the expected text ends inside
    // the Dimensions section.
    b.sector_type("core", IASMMDB::CORE).nspace_1d(IASMMDB::OPTION, 8);
    // No ICD name or version is given here, and the Info section prints <NULL> for both instead of
    // failing.
    b.device("tq2").sector(IASMMDB::CORE, 0, 0, "core");
    asmmdb_get_type_factory_registry()->register_factory("tq2", b.build());
    EXPECT_EQ(print_failing("/devices/tq2", "type_sector != NULL"),
              "Info = {\nName = tq2\nFamily = varlo\nICD Device = <NULL>\nICD Version = <NULL>\n}\nDimensions = {\n");
}

// The Tcl command print in an interpreter of the test process: the
// printer's text on standard output, a lookup failure as the command's
// error.
TEST_F(Durl, PrintCommandInAnInterpreter)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    // The interpreter is made known before Asm2_Init, and the end of the test undoes this in
    // reverse: commands are unregistered first, then the pointer is cleared, then the interpreter
    // is deleted, so that nothing keeps pointing at a deleted one.
    ktcl_set_interpreter(interp);
    ASSERT_EQ(Asm2_Init(interp), TCL_OK);
    const auto run = [interp](const std::string& query, std::string& printed) {
        ::testing::internal::CaptureStdout();
        // A length of -1 lets Tcl take the script up to its terminating null character, and the
        // global flag evaluates it outside the context of a running procedure.
        const int code = Tcl_EvalEx(interp, ("::fenwyx::asm2::print " + query).c_str(), -1, TCL_EVAL_GLOBAL);
        // Text still held in the stream's buffer would miss this capture and turn up later, so it
        // is flushed before the capture ends.
        std::cout.flush();
        printed = ::testing::internal::GetCapturedStdout();
        return code;
    };
    std::string printed;
    // A query without a matching pattern is no command error: the text goes to standard output and
    // the command succeeds. Only the failed lookup of the closed handle below returns TCL_ERROR.
    EXPECT_EQ(run("/nothing", printed), TCL_OK);
    EXPECT_EQ(printed,
              "print(/nothing) failed to find a matching pattern\nAvailable Patterns:\n" + help_line());
    EXPECT_EQ(run("/devices/vx100/info", printed), TCL_OK);
    EXPECT_EQ(printed, "Name = vx100\nFamily = varlo\nICD Device = vx100_icd\nICD Version = v2.1\n");
    // Eight opens give the handles 0 to 7; closing the last one leaves a number that was valid
    // before, which is what the query on /sof/7 has to notice.
    for (int k = 0; k < 8; ++k) asm2_get_istate().open_part("vx100f25a1");
    asm2_get_istate().close_handle(7);
    EXPECT_EQ(run("/sof/7", printed), TCL_ERROR);
    // The message is the interpreter's result, not printed text, and must be read before the
    // interpreter is deleted.
    EXPECT_STREQ(Tcl_GetStringResult(interp), "device 7 not opened");
    EXPECT_EQ(printed, "");
    asm2_asm2_unregister_tcl();
    ktcl_set_interpreter(nullptr);
    Tcl_DeleteInterp(interp);
}

// ---------------------------------------------------------------- addresses, block instances, SOFs, metadata

TEST_F(Durl, AddressSofAndMetadataGoldenOutputs)
{
    const std::vector<std::string> device_queries = {
        // Varlo: several sector types, so the path has a sector part.
        "/devices/vx100/cram/1/0", "/devices/vx100/core/1/1/cram/1/40", "/devices/vx100/option/32",
        "/devices/vx100/io/0/1/iocsr/16", "/devices/vx100/hnoc/1/0/eram/0/0", "/devices/vx100/CORE_0_1.lab_0/addrs",
        "/devices/vx100/CORE_0_1.lab_0/addrs/lut3", "/devices/vx100/HSSI_0_0_etile.xcvr/addrs",
        // Brenic: one sector type, no sector part.
        "/devices/br20/cram/2/0", "/devices/br20/cff/1", "/devices/br20/core/0/0/eram/3/1", "/devices/br20/ram_0/addrs"};
    const std::vector<std::string> sof_queries = {
        "/sof/0", "/sof/0/CORE_0_1.lab_0", "/sof/0/CORE_0_1.lab_0/attributes",
        "/sof/0/CORE_0_1.lab_0/attributes/mode", "/sof/0/CORE_0_1.lab_0/bits/lut3", "/sof/0/CORE_0_1.dsp_0/attributes",
        "/sof/0/CORE_0_1.dsp_0/bits", "/sof/0/CORE_0_0.m20k_1/bits", "/sof/0/HSSI_0_0_ftile.xcvr/bits",
        "/sof/0/cram/1/0", "/sof/0/core/0/1/cram/1/0", "/sof/0/option/0", "/sof/0/pctrl/0/0/beadbus/0",
        "/sof/0/cram/15/63", "/metadata/0", "/metadata/0/device"};
    std::string all;
    // Device queries read the databases and need no open handle, so they run before the SOF is
    // opened.
    for (const std::string& query : device_queries) all += "=== " + query + "\n" + print(query);
    // The assertion is fatal because the queries that follow name handle 0 in their paths; with
    // another number they would print another design or stop with an error.
    ASSERT_EQ(open_assembled_sample(), 0u);
    for (const std::string& query : sof_queries) all += "=== " + query + "\n" + print(query);
    if (const char* dir = std::getenv("FW_DURL_GOLDEN_OUT")) std::ofstream(std::string(dir) + "/positions.txt") << all;
    EXPECT_EQ(all, read_golden("positions.txt"));
}

TEST_F(Durl, PositionPathsAndUnknownAddresses)
{
    // The Varlo sample has several sector types: the path names the
    // sector; the Brenic sample has one: no sector part.
    EXPECT_EQ(print("/devices/vx100/cram/1/5"), "vx100/CORE/0/0/cram/1/5 (cram@69) = (lab) vx100/lab_0/addr/lut1\n");
    // Another sector changes the path but not the flat position, which is counted from the start
    // of the sector.
    EXPECT_EQ(print("/devices/vx100/core/0/1/cram/1/5"),
              "vx100/CORE/0/1/cram/1/5 (cram@69) = (lab) vx100/lab_0/addr/lut1\n");
    // This device has 32 addresses per data bit, so 5/0 is 5 x 32 + 0 = 160.
    EXPECT_EQ(print("/devices/br20/cram/5/0"), "br20/cram/5/0 (cram@160) = (lab) br20/lab_0/addr/lut3\n");
    // No block there (CRAM 5/7 of the core sector); no sector there (the
    // query's address is outside the grid, or of a kind the device lacks);
    // a coordinate outside the namespace; a namespace the sector lacks.
    for (const char* query : {"/devices/vx100/cram/5/7", "/devices/vx100/core/5/5/cram/0/0",
                              "/devices/vx100/zip/0/0/cram/0/0", "/devices/vx100/cram/16/0", "/devices/br20/cff/32",
                              "/devices/vx100/cff/0", "/devices/br20/core/0/1/cram/0/0"})
        EXPECT_EQ(print(query), "Unknown address\n") << query;
    const HANDLE h = asm2_get_istate().open_part("vx100f25a1");
    // An address outside the grid gets the same answer through an open handle as through a device
    // name: a printed line and no error.
    EXPECT_EQ(print("/sof/" + std::to_string(h) + "/core/5/5/cram/0/0"), "Unknown address\n");
    // A bit a block holds, without a value in a new device: 'X'.
    EXPECT_EQ(print("/sof/" + std::to_string(h) + "/cram/3/0"), "vx100/CORE/0/0/cram/3/0 (cram@192) = X\n");
}

TEST_F(Durl, KindNamesOfAddressQueries)
{
    // Memory kinds are matched by exact case, so CRAM is an unknown name and an error. This
    // differs from a known kind that the sector lacks, which prints "Unknown address".
    print_failing("/devices/vx100/CRAM/5", "section CRAM is unknown");
    // The same holds for sector kinds: hbm is not a known name and stops the query, while zip,
    // used in the test above, is known and merely absent from the device.
    print_failing("/devices/vx100/hbm/0/0/cram/5", "type hbm is unknown");
    print_failing("/sof/0/sdm/0/0/cram/5/7", "asm2 instance not available");
    // Sector kinds ignore case in the query, and the printed path has the kind in capitals either
    // way.
    EXPECT_EQ(print("/devices/vx100/CORE/0/1/cram/1/0"), print("/devices/vx100/core/0/1/cram/1/0"));
}

TEST_F(Durl, BlockInstanceListings)
{
    ASSERT_EQ(open_assembled_sample(), 0u);
    // A bit that no physical block of the uid uses prints nothing.
    EXPECT_EQ(print("/sof/0/CORE_0_0.m20k_1/bits/init3"), "");
    // The query names the sector and the instance, but a SOF line shows the instance name without
    // its sector.
    EXPECT_EQ(print("/sof/0/CORE_0_0.m20k_1/bits/m20k_dp"), "/sof/0/m20k_1/bit/m20k_dp = 0\n");
    // Attributes: the first physical block only; bits: every block.
    const std::string attributes = print("/sof/0/CORE_0_1.dsp_0/attributes");
    EXPECT_EQ(attributes, "block_type = dsp\n/sof/0/CORE_0_1.dsp_0/attribute/dsp_mode = mult\n");
    // The uid covers two physical blocks, so the same listing is expected twice, whereas the
    // attribute query above prints its heading and value once.
    EXPECT_EQ(print("/sof/0/CORE_0_1.dsp_0/bits"),
              "block_type = dsp\n/sof/0/dsp_0/bit/dsp_en = 1\n/sof/0/dsp_0/bit/dsp_acc = 0\n"
              "block_type = dsp\n/sof/0/dsp_0/bit/dsp_en = 1\n/sof/0/dsp_0/bit/dsp_acc = 0\n");
    // Device bit lines are followed by an empty line, SOF lines are not;
    // the unlisted lab_spare leaves only the listing's line end.
    const std::string device = print("/devices/vx100/CORE_1_0.lab_2/addrs");
    // The path gives the bit's place in the sector and the brackets its place in the block. Here
    // address 24 stands against address 0, so this instance begins 24 addresses into the sector.
    EXPECT_NE(device.find("/devices/vx100/CORE_1_0/lab_2/addr/lab_en = vx100/CORE/1/0/cram/0/24 (cram@24) "
                          "abit(data=0 add=0)\n\n/devices/vx100/CORE_1_0/lab_2/addr/lab_byp = "),
              std::string::npos)
        << device;
    // The three line ends are the end of the bit's line, the empty line that follows a device bit,
    // and the one left by lab_spare. In the SOF listing, which has no empty lines between bits,
    // two remain at this place.
    EXPECT_NE(device.find("abit(data=2 add=0)\n\n\n/devices/vx100/CORE_1_0/lab_2/addr/lut0 = "), std::string::npos)
        << device;
    const std::string sof = print("/sof/0/CORE_1_0.lab_2");
    EXPECT_NE(sof.find("/sof/0/lab_2/bit/lab_en = 0\n/sof/0/lab_2/bit/lab_byp = 0\n/sof/0/lab_2/bit/clk_inv_n = "),
              std::string::npos)
        << sof;
    EXPECT_NE(sof.find("/sof/0/lab_2/bit/clk_inv_n = 0\n\n/sof/0/lab_2/bit/lut0 = "), std::string::npos) << sof;
}

// The attributes of the assembled sample read back as its design gives
// them: clk_inv drives the inverted bit clk_inv_n; a bit vector's text lists
// the bits in the order of the attribute's bit list (lut0 first), while the
// design writes the highest bit first.
TEST_F(Durl, AssembledAttributesReadBackAsDesigned)
{
    ASSERT_EQ(open_assembled_sample(), 0u);
    ASM2_ISTATE& state = asm2_get_istate();
    struct CASE {
        const char* uid;
        const char* clk_inv;
        int clk_inv_n;
        std::string lut_mask;  // as the design writes it
    };
    // The cases cover both values of clk_inv, and masks that do not read the same backwards, so a
    // reversed bit order cannot pass unnoticed.
    for (const CASE& c : {CASE{"CORE_0_0.lab_0", "true", 0, "10101010"}, CASE{"CORE_0_1.lab_0", "false", 1, "11110000"},
                          CASE{"CORE_1_0.lab_2", "true", 0, "01100110"}, CASE{"CORE_1_1.lab_0", "false", 1, "00000001"}}) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(state.get_attribute(0, c.uid, "clk_inv"), c.clk_inv);
        EXPECT_EQ(state.get_bit(0, c.uid, "clk_inv_n"), c.clk_inv_n);
        // The binary form follows the attribute's value, not the stored bit: "true" is kept as
        // clk_inv_n = 0 and reads back as "1".
        EXPECT_EQ(state.get_attribute_in_binary(0, c.uid, "clk_inv"), c.clk_inv_n == 0 ? "1" : "0");
        // Turns the design's text round: "11110000" becomes "00001111", and "00000001" becomes
        // "10000000". The last character as designed is therefore lut0, which the check on get_bit
        // uses: 0 in the first case, 1 in the second.
        const std::string lut0_first(c.lut_mask.rbegin(), c.lut_mask.rend());
        EXPECT_EQ(state.get_attribute(0, c.uid, "lut_mask"), lut0_first);
        EXPECT_EQ(state.get_attribute_in_binary(0, c.uid, "lut_mask"), lut0_first);
        EXPECT_EQ(state.get_bit(0, c.uid, "lut0"), c.lut_mask.back() == '1' ? 1 : 0);
    }
}

TEST_F(Durl, InstanceQueryErrors)
{
    ASSERT_EQ(open_assembled_sample(), 0u);
    print_failing("/sof/0/nosuch/bits", "uid nosuch is unknown");
    print_failing("/sof/0/CORE_0_1/bits", "uid CORE_0_1 is unknown");  // a sector, no block
    print_failing("/sof/0/lab/bits", "uid lab is unknown");            // a block type, placed nowhere
    print_failing("/sof/0/CORE_0_1.lab_0/bits/nosuch", "name nosuch is unknown");
    // mode is an attribute and lut3 a bit. Asking for either under the other heading fails, and
    // the message names the heading that was used; a name that is neither gets the general "name
    // ... is unknown".
    print_failing("/sof/0/CORE_0_1.lab_0/bits/mode", "bit mode is unknown");
    print_failing("/sof/0/CORE_0_1.lab_0/attributes/lut3", "attribute lut3 is unknown");
    print_failing("/devices/vx100/CORE_0_1.lab_0/addrs/mode", "bit mode is unknown");
    // A metadata name the state does not know is the state's answer.
    EXPECT_EQ(print("/metadata/0/nosuch"), "<UNDEFINED>\n");
}

TEST_F(Durl, ClosedHandleIsNotOpened)
{
    // Handles are handed out in order from 0, so the loop checks each number on the way and the
    // paths below can name 7 directly.
    for (int k = 0; k < 8; ++k) ASSERT_EQ(asm2_get_istate().open_part("vx100f25a1"), static_cast<HANDLE>(k));
    EXPECT_EQ(print("/sof/7").rfind("Device Info = {\nName = vx100\n", 0), 0u);
    asm2_get_istate().close_handle(7);
    for (const char* query : {"/sof/7", "/sof/7/CORE_0_1.lab_0/bits", "/sof/7/cram/1/0", "/metadata/7"})
        print_failing(query, "device 7 not opened");
    // Handle 9 was not opened in this test, while 7 was opened and closed; both get the same
    // message, and nothing is written first.
    EXPECT_EQ(print_failing("/metadata/9/device", "device 9 not opened"), "");
}

// The sample Pellix device PX2, registered apart from register_all (which
// leaves the family out): its device, block-type and address queries,
// worked out from samples/ddb/corvex16nm/px2/px2_asmm.ddb. Its family text
// holds "pellix", so its uids are listed per sector instance; its sector
// type "default" gives the dimensions; it has two sector types, so
// positions name the sector.
TEST_F(Durl, PellixSampleDeviceQueries)
{
    // Checked before the part is registered, so that the appearance of px2 at the end of the next
    // listing is due to host_register_part.
    EXPECT_EQ(print("/devices").find("px2"), std::string::npos);
    std::string error;
    ASSERT_TRUE(host_register_part(*asmmdb_get_type_factory_registry(), "PX2F12A", error)) << error;
    EXPECT_EQ(print("/devices"), "vx100\nwy10\nbr20\ntk6\npx2\n");
    EXPECT_EQ(print("/devices/px2/parts"), "px2f12a (POF_STATUS_FINAL)\n");
    // The device totals weight the types by their uids: 8 x 2 + 4 x 2 + 2 x 1 + 1 x 2 = 28
    // attributes, of which 15 are enumerations and 13 vectors.
    EXPECT_EQ(print("/devices/px2"),
              "Info = {\nName = px2\nFamily = pellix\nICD Device = px2_icd\nICD Version = v1.0\n}\n"
              "Dimensions = {\nOption : width = 32\nShadow Option : width = 32\n"
              "CRAM : data_width = 8 add_width = 16\nERAM : data_width = 2 add_width = 8\n}\n"
              "Blocks = {\n# block(num_uids, num_attributes, num_bcm_bits, num_frba_bits)\n"
              "plb(8,2,6,6)\npram(4,2,9,9)\nopt_ctl(2,1,1,1)\nbbus(1,2,5,5)\n"
              "Number of Attributes      = 28\nNumber of Enum Attributes = 15\n"
              "Number of Bits Attributes = 13\nWidth  of Bits Attributes = 68\n}\n"
              "JSON = {\nNot defined\n}\nParts = {\npx2f12a (POF_STATUS_FINAL)\n}\n");
    // Counts for the type itself, not multiplied by its four instances: the vector's width is 8
    // here but adds 4 x 8 = 32 to the 68 of the device.
    EXPECT_EQ(print("/devices/px2/pram"),
              "Number of Attributes      = 2\nNumber of Enum Attributes = 1\n"
              "Number of Bits Attributes = 1\nWidth  of Bits Attributes = 8\nNumber of Bits = 9\n");
    // Four instances in each of two core sectors make up the 8 uids of the Blocks section. A
    // sector without an instance still gets its heading line, as PCTRL_0_0 does.
    EXPECT_EQ(print("/devices/px2/plb/uids"),
              "Instances available at: CORE_0_0\nCORE_0_0.plb_0\nCORE_0_0.plb_1\nCORE_0_0.plb_2\nCORE_0_0.plb_3\n"
              "Instances available at: CORE_0_1\nCORE_0_1.plb_0\nCORE_0_1.plb_1\nCORE_0_1.plb_2\nCORE_0_1.plb_3\n"
              "Instances available at: PCTRL_0_0\n");
    EXPECT_EQ(print("/devices/px2/bbus/uids"),
              "Instances available at: CORE_0_0\nInstances available at: CORE_0_1\n"
              "Instances available at: PCTRL_0_0\nPCTRL_0_0.bbus_0\n");
    EXPECT_EQ(print("/devices/px2/bbus/abits"),
              "block_type = bbus\n\n\npbus0 = abit(chain=0 index=0)\npbus1 = abit(chain=0 index=1)\n"
              "pbus2 = abit(chain=0 index=2)\npbus3 = abit(chain=0 index=3)\ncbus_on = abit(chain=1 index=0)\n");
    // CRAM flat position = address + 16 x data bit; BEADBUS = chain x 16 + bit.
    EXPECT_EQ(print("/devices/px2/cram/1/4"), "px2/CORE/0/0/cram/1/4 (cram@20) = (plb) px2/plb_1/addr/plb_byp\n");
    // ERAM has 8 addresses per data bit in this device, so 1/3 is 1 x 8 + 3 = 11.
    EXPECT_EQ(print("/devices/px2/core/0/1/eram/1/3"),
              "px2/CORE/0/1/eram/1/3 (eram@11) = (pram) px2/pram_1/addr/init3\n");
    // Bead 16 is chain 1, bit 0, since 1 x 16 + 0 = 16, which is where the abits listing puts
    // cbus_on. A one-number address is its own flat position, so no @ part follows.
    EXPECT_EQ(print("/devices/px2/pctrl/0/0/beadbus/16"), "px2/PCTRL/0/0/beadbus/16 = (bbus) px2/bbus_0/addr/cbus_on\n");
    // Data bit 7 lies within the width of 8, so this is a valid position that no block uses, not
    // one outside the namespace.
    EXPECT_EQ(print("/devices/px2/cram/7/0"), "Unknown address\n");
}

TEST_F(Durl, NamespaceOfAPosition)
{
    // The namespace and the flat position share one value. The positions go up to 2^40, beyond 32
    // bits, to show that a large one does not spill into the namespace, and MAX_NSPACE itself must
    // survive the round trip too.
    for (const IASMMDB::NSPACE_TYPE nspace : {IASMMDB::OPTION, IASMMDB::CRAM, IASMMDB::HIPI, IASMMDB::AVMM2,
                                              IASMMDB::AV2BB, IASMMDB::MAX_NSPACE})
        for (const std::uint64_t flat : {0ull, 1ull, 12345ull, (1ull << 40)})
            EXPECT_EQ(asm2_dpos_nspace(ASMMDB_TYPE_DPOS::make(nspace, flat)), nspace) << nspace << " " << flat;
    EXPECT_EQ(asm2_dpos_nspace(ASMMDB_TYPE_DPOS::invalid()), IASMMDB::MAX_NSPACE);
    // Built from a raw value, not through make: the namespace read from 0x3F is the number 31, so
    // the result is cast and compared as an integer.
    EXPECT_EQ(static_cast<std::int32_t>(asm2_dpos_nspace(ASMMDB_TYPE_DPOS(0x3F))), 31);
}

}  // namespace
