// The scripting state: the handle table and its checked lookup, binding one
// part at a time (and the empty-device mode), opening parts, SOF files,
// streams and chips, writing, the POF id, the host's accessor proxy and the
// minimal DURL printer.
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_device.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_url.h"
#include "bitmodel/asmm.h"
#include "common/scratch_files.h"
#include "imagestore/pgmio_pof2.h"
#include "partselect/partselect.h"
#include "pathworks/pathworks.h"
#include "scripting/recording_accessor.h"
#include "scripting/section_bytes.h"
#include "typevault/typevault_impl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <utility>

namespace {

// Opening calls answer this when they open nothing. The tests also pass it in as a handle, which
// must be treated like any other handle that is not open.
constexpr ASM2_ISCRIPTING0::HANDLE kInvalid = ASM2_ISCRIPTING0::kInvalidHandle;

// Binary mode keeps the bytes as they are on disk, so two files can be compared exactly. A file
// that cannot be opened gives an empty string instead of a failure, so a test that compares two
// files should also check that the result is not empty.
std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the recorded messages with this id since the last msg_clear_recorded. The count keeps
// growing within a test, so a second failing call is expected to raise it from 1 to 2 unless the
// record is cleared in between.
int count_messages(int id)
{
    int n = 0;
    for (const MSG_RECORD& m : msg_recorded_messages()) n += m.id == id ? 1 : 0;
    return n;
}

// The scripting state is one object shared by the whole test program, so what one test opens or
// binds would be seen by the next. The fixture therefore empties it both before and after a test,
// and the tests can rely on the first handle being 0.
class ScriptingState : public ::testing::Test {
protected:
    // The state is emptied before the sample database is registered, so no device from an earlier
    // test is open at that point. The message record is cleared last, so that nothing recorded by
    // the two steps before it enters a test's counts.
    void SetUp() override
    {
        state().close_all();
        register_sample_ddb();
        msg_clear_recorded();
    }
    // Tests switch knobs such as write_empty_sof and asm2_pof on, and SetUp does not reset them.
    // Without the clearing here, a later test would open its parts in the wrong mode.
    void TearDown() override
    {
        state().close_all();
        cfg_clear_all();
    }

    // Gives the tests the implementation class instead of the interface, because they look at its
    // handle table and its bound type devices and not only at the scripting calls.
    static ASM2_STATE& state() { return static_cast<ASM2_STATE&>(asm2_get_istate()); }
    static std::string scratch(const std::string& name) { return scratch::scratch_dir() + "/" + name; }
};

// ---------------------------------------------------------------- handles and binding

TEST_F(ScriptingState, HandlesAreAppendedNeverReusedAndNumberedAfreshAfterCloseAll)
{
    EXPECT_EQ(state().open_part("vx100f25a1"), 0u);
    EXPECT_EQ(state().open_part("vx100f25a1"), 1u);
    state().close_handle(0);
    EXPECT_EQ(state().get_device(0), nullptr);
    state().close_handle(0);  // already closed: nothing happens
    // A handle is an index into a table that only grows until close_all. Slot 0 stays in place,
    // empty, after its close, so with slots 0 and 1 taken the next open gets 2. A script that
    // still holds handle 0 can therefore never reach another device through it.
    EXPECT_EQ(state().open_part("vx100f25a1"), 2u);
    EXPECT_NE(state().get_device(1), nullptr);
    EXPECT_EQ(state().get_part_name(2), "vx100f25a1");
    EXPECT_EQ(state().get_device_name(2), "vx100");

    state().close_all();
    // close_all drops the table and also the bound instance and type device, which closing single
    // handles does not do.
    EXPECT_EQ(state().get_instance(), nullptr);
    EXPECT_EQ(state().get_type_device(), nullptr);
    EXPECT_EQ(state().open_part("vx100f25a1"), 0u);
}

TEST_F(ScriptingState, HandleLookupIsCheckedForEveryOperation)
{
    state().open_part("vx100f25a1");
    state().close_handle(0);
    // Three kinds of bad handle are covered: 0 was opened and closed, 1 and 7 lie past the end of
    // the table, and kInvalid is the failure answer. get_device answers them with nullptr, while
    // the operations below stop with a message.
    EXPECT_EQ(state().get_device(0), nullptr);
    EXPECT_EQ(state().get_device(7), nullptr);
    EXPECT_EQ(state().get_device(kInvalid), nullptr);
    std::ostringstream out;
    for (ASM2_ISCRIPTING0::HANDLE h : {0u, 1u, 7u, kInvalid}) {
        SCOPED_TRACE(h);
        // The message shows the handle as a signed int, so the expected text needs the same
        // conversion: 7 gives "device 7 not opened", and a handle above the range of int would
        // otherwise print as a different number.
        const std::string text = "device " + std::to_string(static_cast<int>(h)) + " not opened";
        EXPECT_INTERNAL_ERROR(state().get_part_name(h), text);
        EXPECT_INTERNAL_ERROR(state().get_device_name(h), text);
        EXPECT_INTERNAL_ERROR(state().write_sof(h, scratch("x.sof").c_str()), text);
        EXPECT_INTERNAL_ERROR(state().write_sof_stream(h, out), text);
        EXPECT_INTERNAL_ERROR(state().query_device(h, 0, 0), text);
        EXPECT_INTERNAL_ERROR(state().assemble_handle(h), text);
        state().close_handle(h);  // no effect
    }
    // The count is the number of slots, closed ones included, so one open and one close leave 1.
    // The missing file shows that write_sof looks the handle up before it creates any output.
    EXPECT_EQ(state().get_handle_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(scratch("x.sof")));
}

TEST_F(ScriptingState, OnePartIsBoundUntilCloseAll)
{
    EXPECT_EQ(state().open_part("vx100f25a1"), 0u);
    ASM2_IINSTANCE* instance = state().get_instance();
    ASSERT_NE(instance, nullptr);
    // While a part is bound, another part name is refused. Names are compared by exact spelling,
    // so the upper-case form of the bound part is refused too. A refused open takes no slot, which
    // is why the count below is still 1.
    EXPECT_INTERNAL_ERROR(state().open_part("vx100f25e2"), "Incompatible parts vx100f25a1 and vx100f25e2");
    EXPECT_INTERNAL_ERROR(state().open_part("VX100F25A1"), "Incompatible parts vx100f25a1 and VX100F25A1");
    EXPECT_EQ(state().get_handle_count(), 1u);
    // The same part again shares the instance and the type device.
    EXPECT_EQ(state().open_part("vx100f25a1"), 1u);
    EXPECT_EQ(state().get_instance(), instance);
    EXPECT_EQ(state().get_type_device_count(), 1u);
    EXPECT_EQ(state().get_device(1)->get_type_device(), state().get_device(0)->get_type_device());

    // Only after close_all may a different part be bound, and it then starts again at handle 0.
    state().close_all();
    EXPECT_EQ(state().open_part("vx100f25e2"), 0u);
    EXPECT_EQ(state().get_part_name(0), "vx100f25e2");
}

TEST_F(ScriptingState, UnknownPartIsRefusedWithoutChangingTheState)
{
    const char* text =
        "Unknown part_name: nosuch\nUse:\n   fenwyx_asm --run print /parts\nto print known devices and part "
        "names\n";
    EXPECT_INTERNAL_ERROR(state().open_part("nosuch"), text);
    // The knob changes how a known part is opened. It does not let an unknown name through, so the
    // same refusal is expected a second time, and neither attempt may leave a slot or a type
    // device behind.
    cfg_set_value("write_empty_sof", "on");
    EXPECT_INTERNAL_ERROR(state().open_part("nosuch"), text);
    EXPECT_EQ(state().get_handle_count(), 0u);
    EXPECT_EQ(state().get_type_device(), nullptr);
}

TEST_F(ScriptingState, EmptyDeviceModeBindsEveryOpenAnewWithoutAnInstance)
{
    cfg_set_value("write_empty_sof", "on");
    // The warnings go to standard output, so the capture has to start before the first open.
    testing::internal::CaptureStdout();
    const ASM2_ISCRIPTING0::HANDLE first = state().open_part("vx100f25a1");
    // In the normal mode this second part would be refused as incompatible with the first. Here
    // nothing is shared between the two opens, so different parts can be open side by side.
    const ASM2_ISCRIPTING0::HANDLE second = state().open_part("vx100f25e2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: part vx100f25a1 is not built in assembler database, empty device is created\n"
              "WARNING: part vx100f25e2 is not built in assembler database, empty device is created\n");
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(state().get_instance(), nullptr);
    // The state owns both type devices; each device keeps its own.
    EXPECT_EQ(state().get_type_device_count(), 2u);
    EXPECT_EQ(state().get_part_name(0), "vx100f25a1");
    EXPECT_EQ(state().get_part_name(1), "vx100f25e2");
    // Assembly needs the database's instance, which this mode does not create, so it stops with a
    // message that names the part.
    EXPECT_INTERNAL_ERROR(state().assemble_handle(0),
                          "part vx100f25a1 is not built in assembler database (empty device)");
    state().close_all();
    EXPECT_EQ(state().get_type_device_count(), 0u);
}

// ---------------------------------------------------------------- files, streams and names

TEST_F(ScriptingState, OpenSofOfAMissingFileOpensNothing)
{
    const std::string missing = scratch("missing.sof");
    // The asm2_pof knob selects between two settings for reading files. The answers to the caller
    // must be the same under both, so the whole check runs once for each.
    for (const char* knob : {"off", "on"}) {
        SCOPED_TRACE(std::string("asm2_pof=") + knob);
        cfg_set_value("asm2_pof", knob);
        // Clearing here makes the counts below belong to this round alone: open_sof posts the
        // first 23732 and get_pofid the second. Without it the second round would start at 2.
        msg_clear_recorded();
        EXPECT_EQ(state().open_sof(missing.c_str()), kInvalid);
        EXPECT_EQ(count_messages(23732), 1);
        EXPECT_EQ(state().get_pofid(missing.c_str()), -1);
        EXPECT_EQ(count_messages(23732), 2);
        EXPECT_EQ(state().get_handle_count(), 0u);
        EXPECT_EQ(state().get_type_device(), nullptr);
    }
}

TEST_F(ScriptingState, FilesThatHoldNoPartNameOpenNothing)
{
    // This file exists but yields no part name. Unlike a missing file it is answered quietly:
    // open_sof gives kInvalid, get_pofid gives -1, and no error is posted.
    const std::string junk = scratch::write_file("junk.sof", "not a programming file");
    for (const char* knob : {"off", "on"}) {
        SCOPED_TRACE(std::string("asm2_pof=") + knob);
        cfg_set_value("asm2_pof", knob);
        EXPECT_EQ(state().open_sof(junk.c_str()), kInvalid);
        EXPECT_EQ(state().get_pofid(junk.c_str()), -1);
    }
    std::istringstream stream("FWXSECT1 but no more");
    EXPECT_EQ(state().open_sof_stream(stream), kInvalid);
    EXPECT_EQ(state().get_handle_count(), 0u);
    // Nothing is cleared between the rounds, so this one check covers both knob settings and the
    // stream.
    EXPECT_EQ(msg_posted_error_count(), 0);
}

TEST_F(ScriptingState, SofRoundTripKeepsNamesAndBits)
{
    const ASM2_ISCRIPTING0::HANDLE h = state().open_part("vx100f25a1");
    ASM2_IDEVICE& device = *state().get_device(h);
    ASMM_ISECTOR& core =
        device.get_asmm_device(state().get_instance()->get_asmm_instance())->get_core_sector(0, 0, ASMMDB_SYMBOL());
    const ASMMDB_TYPE_DPOS cram_5 = ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 5);
    const ASMMDB_TYPE_DPOS cram_70 = ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 70);
    // One bit is set and one is explicitly cleared. After the reload both must count as defined,
    // so a cleared bit has to come back as a stored 0 and not as a bit that was never written.
    core.set_bit(cram_5, true);
    core.set_bit(cram_70, false);
    // Taken before the first write, as the reference against which the devices loaded from the
    // file and from the stream are compared.
    const std::string written = section_bytes(device);
    const std::string path = scratch("round.sof");
    EXPECT_TRUE(state().write_sof(h, path.c_str()));
    std::ostringstream stream;
    EXPECT_TRUE(state().write_sof_stream(h, stream));
    EXPECT_EQ(stream.str(), read_bytes(path));
    EXPECT_EQ(state().get_pofid(path.c_str()), 999);
    EXPECT_EQ(state().get_device(1), nullptr);  // get_pofid closed the handle it opened

    for (const char* knob : {"off", "on"}) {
        SCOPED_TRACE(std::string("asm2_pof=") + knob);
        cfg_set_value("asm2_pof", knob);
        // Each round must take its part and its bits from the file alone, at handle 0. The
        // references device and core belong to the state that is closed here, so from this point
        // on only the copied bytes in written and stream are used.
        state().close_all();
        EXPECT_EQ(state().open_sof(path.c_str()), 0u);
        EXPECT_EQ(state().get_part_name(0), "vx100f25a1");
        EXPECT_EQ(state().get_device_name(0), "vx100");
        ASM2_IDEVICE& reloaded = *state().get_device(0);
        EXPECT_EQ(section_bytes(reloaded), written);
        ASMM_ISECTOR& sector = reloaded.get_asmm_device(state().get_instance()->get_asmm_instance())
                                   ->get_core_sector(0, 0, ASMMDB_SYMBOL());
        // get_bit returns whether the bit is defined and puts its value in the second argument.
        // Starting from false makes the first check prove that a 1 was read, and the 1 left over
        // from it makes the second check prove that a 0 was read.
        bool bit = false;
        EXPECT_TRUE(sector.get_bit(cram_5, bit));
        EXPECT_TRUE(bit);
        EXPECT_TRUE(sector.get_bit(cram_70, bit));
        EXPECT_FALSE(bit);
        EXPECT_EQ(reloaded.query_metadata()->get_device(), "vx100f25a1");
        EXPECT_EQ(state().query_device(0, 0, 0), reloaded.query_metadata());
    }

    // From a stream: the part name is read, the stream set back, the SOF loaded.
    state().close_all();
    std::istringstream in(stream.str());
    EXPECT_EQ(state().open_sof_stream(in), 0u);
    EXPECT_EQ(section_bytes(*state().get_device(0)), written);
}

TEST_F(ScriptingState, PofIdOfAProgrammingObjectFile)
{
    // A programming object file of the Brenic sample part with its POF id.
    std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(pof2->create_data());
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(pof2->create_metadata());
    data->finish_layout(0);
    metadata->set_device("br20f17a");
    metadata->set_pofid(4242);
    const std::string path = scratch("brenic.pof");
    ASSERT_TRUE(pof2->write(path, *metadata, *data, nullptr));
    // get_pofid first learns the part name from the file, opens a device for that part, and then
    // reads the id with it. The expected 4242 is the number put into the metadata above.
    EXPECT_EQ(state().get_pofid(path.c_str()), 4242);
    // After a successful read the opened handle is closed, but its slot stays in the table and the
    // part stays bound. A failed read, tested next, leaves neither.
    EXPECT_EQ(state().get_handle_count(), 1u);
    EXPECT_EQ(state().get_device(0), nullptr);
    EXPECT_EQ(state().get_type_device()->get_part_name(), "br20f17a");
}

// A file whose part name reads but whose POF id the part's device cannot
// read (a section file named for the Brenic part, whose device reads
// programming object files): the stop leaves the binding and the handle
// table as they were, whether a part was bound or not.
TEST_F(ScriptingState, FailedPofIdReadKeepsTheHandleTable)
{
    const ASM2_ISCRIPTING0::HANDLE varlo = state().open_part("vx100f25a1");
    // The name written to the file is the one held by the device's sections, so changing it here
    // yields a file with Varlo content and the Brenic part's name.
    state().get_device(varlo)->get_sectors()->set_device("br20f17a");
    const std::string path = scratch("named_brenic.sof");
    ASSERT_TRUE(state().write_sof(varlo, path.c_str()));
    // The first attempt below has to run with no part bound, so the Varlo part must be released
    // first.
    state().close_all();

    // Runs one read that must stop, and fails the test if it returns. Only the start of the
    // message is compared, since rfind with position 0 matches at the beginning or not at all; the
    // reason after the last colon is left open.
    const auto stops = [&] {
        try {
            state().get_pofid(path.c_str());
            ADD_FAILURE() << "expected a stop";
        } catch (const INTERNAL_ERROR_STOP& e) {
            EXPECT_EQ(e.record.text.rfind("Failed to read POF file: " + FIO_PATH(path).fullpath() + ": ", 0), 0u) << e.record.text;
        }
    };
    stops();
    EXPECT_EQ(state().get_handle_count(), 0u);
    EXPECT_EQ(state().get_type_device(), nullptr);
    EXPECT_EQ(state().get_instance(), nullptr);

    EXPECT_EQ(state().open_part("br20f17a"), 0u);
    // Kept so that the check after the second stop can show that the same instance is still bound,
    // and not an equal one built anew.
    ASM2_IINSTANCE* instance = state().get_instance();
    stops();
    // The failed read opened its device behind handle 0, and that slot must be taken out again,
    // not merely closed. If it stayed, the count would be 2 and the next open would get 2 instead
    // of 1.
    EXPECT_EQ(state().get_handle_count(), 1u);
    EXPECT_NE(state().get_device(0), nullptr);
    EXPECT_EQ(state().get_instance(), instance);
    EXPECT_EQ(state().get_type_device_count(), 1u);
    EXPECT_EQ(state().open_part("br20f17a"), 1u);  // numbering goes on as before
}

TEST_F(ScriptingState, FailedWriteAnswersFalseOnBothDeviceKinds)
{
    // The two parts have different device kinds, one writing section files and one programming
    // object files. Both must report a failed write in the same way, as false plus one message
    // 23734.
    for (const char* part : {"vx100f25a1", "br20f17a"}) {
        SCOPED_TRACE(part);
        state().close_all();
        msg_clear_recorded();
        const ASM2_ISCRIPTING0::HANDLE h = state().open_part(part);
        const std::string unwritable = scratch("no/such/folder/out.sof");
        EXPECT_FALSE(state().write_sof(h, unwritable.c_str()));
        EXPECT_EQ(count_messages(23734), 1);
        const std::string path = scratch(std::string(part) + ".out");
        EXPECT_TRUE(state().write_sof(h, path.c_str()));
        // Still 1: the successful write adds no further message.
        EXPECT_EQ(count_messages(23734), 1);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}

// ---------------------------------------------------------------- chips

TEST_F(ScriptingState, AssembleChipWritesTheSofOfADirectAssembly)
{
    // The settings and the current part are put in place before either assembly, so that the
    // direct road and the state work from the same input and their files can be compared byte by
    // byte.
    acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
    acf_set_value(1582, "ON");
    ASSERT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));

    // The direct road: an instance and a device of the test's own.
    std::string error;
    std::unique_ptr<HOST_CHIP> direct_chip = HOST_CHIP::load(sample_design("varlo_sample.design"), error);
    ASSERT_TRUE(direct_chip) << error;
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "vx100f25a1"));
    std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
    // The order matters: the device needs its project before the druvel set-up and the assembly,
    // and the bits must be assembled before the file is written. The state is expected to take the
    // same steps by itself in assemble_chip.
    device->set_project(direct_chip.get());
    device->setup_druvel();
    std::unique_ptr<ASM2_IINSTANCE> instance(
        bitforge_create_iinstance(*asmmdb_get_type_factory_registry()->get_type_factory("vx100")));
    instance->assemble_to_bits(*direct_chip, *device);
    const std::string direct = scratch("direct.sof");
    ASSERT_TRUE(device->write(FIO_PATH(direct)));
    // The device goes first because it still points at the chip through set_project. The state
    // then gets a freshly loaded chip, so nothing the direct assembly left in the first one can
    // influence the comparison.
    device.reset();
    direct_chip.reset();

    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(sample_design("varlo_sample.design"), error);
    ASSERT_TRUE(chip) << error;
    const std::string path = scratch("state.sof");
    // assemble_chip gets no file name of its own. It writes to the path that the chip carries, so
    // the path must be set before the call.
    chip->set_sof_path(path);
    EXPECT_EQ(state().assemble_chip(*chip), 0u);
    EXPECT_EQ(state().get_device(0)->get_project(), chip.get());
    EXPECT_EQ(msg_posted_error_count(), 0);
    const std::string bytes = read_bytes(path);
    // Two unreadable files would both give an empty string and compare as equal, so the content is
    // checked first.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, read_bytes(direct));
    // Device 0 still points at the chip, which is destroyed when the test body ends, before
    // TearDown runs. Closing here lets the device go while its project is still alive.
    state().close_all();
}

TEST_F(ScriptingState, AssembleNeedsAProject)
{
    // open_part alone gives the device no project, so assembling by handle stops on that
    // precondition before any work is done.
    state().open_part("vx100f25a1");
    EXPECT_INTERNAL_ERROR(state().assemble_handle(0), "project != NULL");
}

// Starts as true so that the later check for false also proves that the handler below was really
// called.
bool g_running_at_stop = true;
// Notes whether an assembly counts as running at the moment of the stop. This has to happen before
// throwing_stop throws, because afterwards the unwinding has already ended any running scope and
// the answer would be lost. It never returns, as throwing_stop leaves by the exception.
[[noreturn]] void recording_stop(const MSG_INTERNAL_ERROR_RECORD& record)
{
    g_running_at_stop = ASM2_ASSEMBLY_RUNNING::any();
    throwing_stop(record);
}

TEST_F(ScriptingState, DruvelSetUpFailsBeforeTheAssemblyProper)
{
    // Without the host's current device the druvel set-up stops, outside
    // the assembly proper (so a Tcl command's stop applies), and the
    // chip's handle is closed again.
    DMGR_UTILITY::clear_current_device();
    std::string error;
    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(sample_design("varlo_sample.design"), error);
    ASSERT_TRUE(chip) << error;
    const MSG_STOP_HANDLER previous = MSG_INTERNAL_ERROR::set_stop_handler(&recording_stop);
    EXPECT_INTERNAL_ERROR(state().assemble_chip(*chip), "current != NULL");
    // The earlier handler is put back before the checks, so that later tests stop in the usual
    // way.
    MSG_INTERNAL_ERROR::set_stop_handler(previous);
    EXPECT_FALSE(g_running_at_stop);
    EXPECT_FALSE(ASM2_ASSEMBLY_RUNNING::any());
    // The slot that assemble_chip took remains in the table, but empty.
    EXPECT_EQ(state().get_handle_count(), 1u);
    EXPECT_EQ(state().get_device(0), nullptr);
}

// ---------------------------------------------------------------- the accessor

TEST_F(ScriptingState, AccessorProxyIsSetReplacedAndForwardedTo)
{
    std::vector<std::string> log;
    // With false as second argument the call only answers the installed proxy and changes nothing.
    // With true it installs the given pointer, which may be nullptr, and deletes the one it
    // replaces. The test starts from no proxy, where the three forwarding calls must stop.
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(nullptr, false), nullptr);
    EXPECT_INTERNAL_ERROR(state().load_devices(), "asm2_accessor != NULL");
    EXPECT_INTERNAL_ERROR(state().assemble_project(), "asm2_accessor != NULL");
    EXPECT_INTERNAL_ERROR(state().open_project_data("top"), "asm2_accessor != NULL");

    // Ownership passes to the holder with the call below, so the test must not delete the accessor
    // itself. The log then shows when the holder does.
    auto* first = new RECORDING_ACCESSOR("first", log);
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(first, true), first);
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(nullptr, false), first);
    // The installed proxy again: kept, not deleted.
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(first, true), first);
    // An entry here would mean that installing the same proxy again had deleted it, and the calls
    // that follow would use a dead object.
    EXPECT_TRUE(log.empty());
    state().load_devices();
    EXPECT_EQ(state().assemble_project(), 42);
    state().open_project_data("top");

    auto* second = new RECORDING_ACCESSOR("second", log);
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(second, true), second);
    state().load_devices();
    // close_all keeps the proxy.
    state().close_all();
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(nullptr, false), second);
    // Installing nullptr deletes the second accessor. This must happen before the test ends,
    // because accessors write to the local log even when they are deleted, and close_all in
    // TearDown would not remove the proxy.
    EXPECT_EQ(set_and_get_asm2_vasm_accessor(nullptr, true), nullptr);
    // The order of the entries is part of the check: "first deleted" stands before "second
    // load_devices", so the old proxy goes at the replacement and not later.
    EXPECT_EQ(log, (std::vector<std::string>{"first load_devices", "first assemble_project",
                                              "first open_project_data top", "first deleted",
                                              "second load_devices", "second deleted"}));
}

// ---------------------------------------------------------------- printer

TEST_F(ScriptingState, PrintAnswersUnmatchedQueriesWithTheNoMatchText)
{
    // The help names the DURL page that the build put beside the test
    // program's folder.
    const std::string help =
        "See " + std::filesystem::canonical(FW_DURL_DOC_PAGE).string() + " for DURL examples\n";
    // These queries match no pattern, the empty one included. For "/nothing" the answer starts
    // with "print(/nothing) failed to find a matching pattern".
    for (const char* query : {"/sof/x", "/devices/", "/nothing", ""}) {
        SCOPED_TRACE(query);
        const std::string expected = std::string("print(") + query +
                                     ") failed to find a matching pattern\nAvailable Patterns:\n" + help;
        std::ostringstream out;
        state().print_to_stream(out, query);
        EXPECT_EQ(out.str(), expected);
        testing::internal::CaptureStdout();
        state().print(query);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

        // The same text must come by three ways: to a stream, to standard output, and from a
        // printer used directly. Only the printer itself also tells by its false answer that
        // nothing matched.
        std::unique_ptr<ASM2_IURL_PRINTER> printer(asm2_url_printer_new(asm2_get_istate()));
        std::ostringstream direct;
        EXPECT_FALSE(printer->print(direct, query));
        EXPECT_EQ(direct.str(), expected);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- attributes on open devices

class ScriptingAttributes : public ScriptingState {
protected:
    void SetUp() override
    {
        // The base set-up must come first: it closes all handles, and would close the one opened
        // here if the order were turned round. It also registers the database that open_part
        // needs.
        ScriptingState::SetUp();
        m_handle = state().open_part("vx100f25a1");
    }
    // Finds the sector through the instance bound in the state, so it can be used only while
    // m_handle is open and not in the empty-device mode, which has no instance.
    ASMM_ISECTOR& core(std::uint32_t row, std::uint32_t column)
    {
        ASMM_IDEVICE* device =
            state().get_device(m_handle)->get_asmm_device(state().get_instance()->get_asmm_instance());
        return device->get_core_sector(row, column, ASMMDB_SYMBOL());
    }
    // Symbols come from the table of the bound part, so a part must be open when this is called.
    static ASMMDB_SYMBOL sym(const char* name)
    {
        return state().get_instance()->get_asmm_instance().get_type_factory().get_symbols()->get_symbol(name);
    }
    // The loaded table's mapping of an attribute, for a test to patch in
    // place (with RESTORE) what the database builder would refuse or the
    // samples lack. The stand-in's class is internal to the host library
    // (its type information is not exported, so a checked downcast cannot
    // link under the sanitizers); its only base is at offset 0.
    static typevault::TV_A2B_ATTRIBUTE& loaded_mapping(const char* block, const char* attribute)
    {
        // The way leads from the block's type to its attribute map, from there to the attribute's
        // index, and from the index to the mapping. Both names must exist in the loaded table. The
        // result is the table's own entry and not a copy, so a change is seen by later lookups
        // until it is put back.
        const ASMMDB_ITYPE_FACTORY& factory = state().get_instance()->get_asmm_instance().get_type_factory();
        const ASMMDB_ITYPE_A2B& a2b = factory.get_block_types().find(sym(block))->get_a2b();
        const auto index = static_cast<std::uint32_t>(a2b.get_index(sym(attribute)));
        return *static_cast<typevault::TV_A2B_ATTRIBUTE*>(
            const_cast<void*>(static_cast<const void*>(&a2b.get_mapping(index))));
    }
    // The value patterns of that mapping. Member access on the stand-in's
    // class would make the sanitizer build check its type information, which
    // the host library does not export.
#if defined(__clang__)
    __attribute__((no_sanitize("vptr")))
#endif
    static std::vector<std::vector<std::uint32_t>>& loaded_values(const char* block, const char* attribute)
    {
        // The outer list has one entry per value of the attribute, in table order, and the inner
        // one a code for each bit. For gpr_mode, entry 2 is the pattern of "on".
        return loaded_mapping(block, attribute).m_values;
    }
    // Puts a value back when the scope ends.
    template <class T>
    struct RESTORE {
        // Members are initialised in the order of their declaration, so slot must stand before
        // saved, which copies the value that slot refers to. The copy is made when the object is
        // created, hence before the test patches anything.
        T& slot;
        const T saved = slot;
        // Runs also when the scope is left by an exception, so a patched table does not reach the
        // next test.
        ~RESTORE() { slot = saved; }
    };
    ASM2_ISCRIPTING0::HANDLE m_handle = 0;
};

TEST_F(ScriptingAttributes, EnumeratedValuesWrittenAndReadBack)
{
    struct CASE {
        const char* uid;
        const char* attribute;
        const char* value;
        const char* bits;  // weak 1 written as 1, weak 0 and unset as 0
    };
    for (const CASE& c : {CASE{"CORE_0_1.lab_1", "mode", "bypass", "11"}, CASE{"CORE_0_1.lab_1", "mode", "on", "10"},
                          CASE{"CORE_0_1.lab_1", "mode", "off", "00"}, CASE{"CORE_0_0.hipi_0", "hipi_en", "on", "10"},
                          CASE{"CORE_0_0.hipi_0", "hipi_en", "off", "01"}}) {
        SCOPED_TRACE(std::string(c.uid) + " " + c.attribute + " " + c.value);
        // The cases for lab_1 follow one another on the same bits, 11, then 10, then 00. Reading
        // "off" back therefore also shows that a value writes its zeros and does not only add
        // ones.
        EXPECT_TRUE(state().set_attribute(m_handle, c.uid, c.attribute, c.value));
        EXPECT_EQ(state().get_attribute(m_handle, c.uid, c.attribute), c.value);
        EXPECT_EQ(state().get_attribute_in_binary(m_handle, c.uid, c.attribute), c.bits);
    }
    // The sector forms at the address given.
    EXPECT_TRUE(state().set_attribute_in_sector(m_handle, IASMMDB::CORE, 1, 0, "CORE_1_0.dsp_0", "dsp_mode", "acc",
                                                ASMMDB_SYMBOL()));
    EXPECT_EQ(state().get_attribute_in_sector(m_handle, IASMMDB::CORE, 1, 0, "CORE_1_0.dsp_0", "dsp_mode",
                                              ASMMDB_SYMBOL()),
              "acc");
    EXPECT_EQ(state().get_attribute_in_binary_in_sector(m_handle, IASMMDB::CORE, 1, 0, "CORE_1_0.dsp_0", "dsp_mode",
                                                        ASMMDB_SYMBOL()),
              "11");
    // Bits that no value's pattern matches (mode "01").
    core(0, 1).set_bit(core(0, 1).get_type_sector()->get_position(sym("CORE_0_1.lab_1"),
                                                                  sym("lab_byp")),
                       true);
    EXPECT_EQ(state().get_attribute(m_handle, "CORE_0_1.lab_1", "mode"), "<UNDEFINED>:01");
}

TEST_F(ScriptingAttributes, BitVectorsAndTheirErrors)
{
    EXPECT_TRUE(state().set_attribute(m_handle, "IO_0_0.bank_1", "drive", "110"));
    EXPECT_EQ(state().get_attribute(m_handle, "IO_0_0.bank_1", "drive"), "110");
    EXPECT_EQ(state().get_attribute_in_binary(m_handle, "IO_0_0.bank_1", "drive"), "110");
    // A bit vector takes one character per bit. A character that is no bit and a string of the
    // wrong length are both refused, and the read below still gives "110", so neither attempt
    // changed the device.
    EXPECT_INTERNAL_ERROR(state().set_attribute(m_handle, "IO_0_0.bank_1", "drive", "1x1"),
                          "In attribute drive, value = 1x1, Illegal bit value = x");
    EXPECT_INTERNAL_ERROR(state().set_attribute(m_handle, "IO_0_0.bank_1", "drive", "11"),
                          "set_attribute: drive has 2 bit values, expected 3");
    EXPECT_EQ(state().get_attribute(m_handle, "IO_0_0.bank_1", "drive"), "110");
}

TEST_F(ScriptingAttributes, ValueNamedDoNotUseReadsBackWithItsBits)
{
    // gpr_mode: "off" 00, "<DO NOT USE>" 10, "on" 11; gpr_vec three bits.
    EXPECT_TRUE(state().set_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_mode", "<DO NOT USE>"));
    // This value name is answered with its bits appended, while an ordinary name such as "on" is
    // answered alone, so the caller can still see what the device holds.
    EXPECT_EQ(state().get_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_mode"), "<DO NOT USE>:10");
    EXPECT_EQ(state().get_attribute_in_binary(m_handle, "CORE_1_0.gpr_0", "gpr_mode"), "10");
    EXPECT_TRUE(state().set_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_mode", "on"));
    EXPECT_EQ(state().get_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_mode"), "on");
    EXPECT_TRUE(state().set_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_vec", "110"));
    EXPECT_EQ(state().get_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_vec"), "110");
    EXPECT_EQ(state().get_attribute_in_binary(m_handle, "CORE_1_0.gpr_0", "gpr_vec"), "110");
}

// A pattern shorter than the attribute's bit list would leave bits
// unwritten. The database builder refuses such a table, so the test
// shortens a pattern of the loaded one in place (and puts it back).
TEST_F(ScriptingAttributes, ShortPatternIsRefusedBeforeAnythingIsWritten)
{
    // Entry 2 is "on", after "off" and "<DO NOT USE>". Only this one pattern is saved, since only
    // this one is changed.
    RESTORE<std::vector<std::uint32_t>> restore{loaded_values("gpr", "gpr_mode").at(2)};
    restore.slot = {IASMMDB::BIT_1};  // "on" drives one bit of two
    // The device's content before the refused write. Equal bytes afterwards show that the length
    // is checked before the first bit is stored, not after part of the pattern has been written.
    const std::string before = section_bytes(*state().get_device(m_handle));
    EXPECT_INTERNAL_ERROR(state().set_attribute(m_handle, "CORE_1_0.gpr_0", "gpr_mode", "on"),
                          "set_attribute: gpr_mode has 1 bit values, expected 2");
    EXPECT_EQ(section_bytes(*state().get_device(m_handle)), before);
}

// clk_inv drives the inverted bit clk_inv_n. A value is stored as assembly
// stores it, definite values negated and weak ones as they are, and reads
// back as written; the binary form shows the attribute's own bit.
TEST_F(ScriptingAttributes, InvertedBitIsStoredAsAssemblyStoresIt)
{
    const char* const lab = "CORE_0_1.lab_1";
    // The columns are the value, the bit stored in clk_inv_n and the attribute's own bit. For
    // "false" the pattern is a definite 0, so the device stores 1, and the binary form turns it
    // back into "0".
    for (const auto& [value, stored, own] : {std::tuple{"false", 1, "0"}, std::tuple{"true", 0, "1"}}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(state().set_attribute(m_handle, lab, "clk_inv", value));
        EXPECT_EQ(state().get_bit(m_handle, lab, "clk_inv_n"), stored);
        EXPECT_EQ(state().get_attribute(m_handle, lab, "clk_inv"), value);
        EXPECT_EQ(state().get_attribute_in_binary(m_handle, lab, "clk_inv"), own);
    }

    // Weak patterns, which the samples do not put on an inverted bit.
    RESTORE<std::vector<std::vector<std::uint32_t>>> restore{loaded_values("lab", "clk_inv")};
    // Both patterns are replaced, so the whole list is saved above. Weak codes are stored without
    // negation: "false" as weak 0 gives a stored 0, where the definite pattern gave 1. Reading
    // must follow the same rule, or the two names would come back swapped.
    restore.slot = {{IASMMDB::BIT_WEAK_0}, {IASMMDB::BIT_WEAK_1}};
    for (const auto& [value, stored] : {std::pair{"false", 0}, std::pair{"true", 1}}) {
        SCOPED_TRACE(std::string("weak ") + value);
        EXPECT_TRUE(state().set_attribute(m_handle, lab, "clk_inv", value));
        EXPECT_EQ(state().get_bit(m_handle, lab, "clk_inv_n"), stored);
        EXPECT_EQ(state().get_attribute(m_handle, lab, "clk_inv"), value);
    }
}

TEST_F(ScriptingAttributes, BitsWithoutPositionAndAttributesWithoutBits)
{
    // m20k_1 of the core_hipi sectors lacks its ERAM area: its init bits
    // have no position, and nothing is written.
    const std::string before = section_bytes(*state().get_device(m_handle));
    // A missing position is answered with false and not with a stop. The unchanged bytes show that
    // nothing was stored for any of the sixteen bits.
    EXPECT_FALSE(state().set_attribute(m_handle, "CORE_0_0.m20k_1", "init", "1111111111111111"));
    EXPECT_EQ(section_bytes(*state().get_device(m_handle)), before);
    EXPECT_EQ(state().get_attribute(m_handle, "CORE_0_0.m20k_1", "init"), "ATTRIBUTE_CONTAINS_INVALID_POSITION");
    EXPECT_EQ(state().get_attribute_in_binary(m_handle, "CORE_0_0.m20k_1", "init"),
              "ATTRIBTUE_CONTAINS_INVALID_POSITION");

    // This attribute has no bits to read, so both forms answer with a fixed text instead of a
    // value.
    EXPECT_EQ(state().get_attribute(m_handle, "HSSI_0_0_ftile.xcvr", "is_present"), "<VIRTUAL: DO NOT USE FOR DEBUG>");
    EXPECT_EQ(state().get_attribute_in_binary(m_handle, "HSSI_0_0_ftile.xcvr", "is_present"), "<UNDEFINED>");
}

TEST_F(ScriptingAttributes, OptionBitAlsoMarksItsShadowCopy)
{
    EXPECT_TRUE(state().set_attribute(m_handle, "CORE_0_0.opt_0", "opt_mode", "b"));
    // Both start as false, so the final checks can pass only if get_bit really delivered a 1 for
    // the option bit and for its copy.
    bool option = false;
    bool shadow = false;
    ASMM_ISECTOR& sector = core(0, 0);
    const ASMMDB_TYPE_DPOS position = sector.get_type_sector()->get_position(sym("CORE_0_0.opt_0"),
                                                                             sym("opt_en"));
    // If the bit lay in another name space, looking for its copy in SHADOW_OPTION would prove
    // nothing, so the test ends here in that case. The copy has the same position number as the
    // option bit and differs only in the name space.
    ASSERT_EQ(position.get_nspace(), static_cast<std::uint32_t>(IASMMDB::OPTION));
    ASSERT_TRUE(sector.get_bit(position, option));
    ASSERT_TRUE(sector.get_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::SHADOW_OPTION, position.get_position()), shadow));
    EXPECT_TRUE(option);
    EXPECT_TRUE(shadow);
}

TEST_F(ScriptingAttributes, ErrorTexts)
{
    // This must come before any successful write to the block: the device is freshly opened, so
    // the first bit of mode has no value yet and the read stops there. A device where mode had
    // been set would answer with a value instead.
    EXPECT_INTERNAL_ERROR(state().get_attribute(m_handle, "CORE_0_1.lab_1", "mode"),
                          "The bit CORE_0_1.lab_1.lab_en is not defined");
    EXPECT_INTERNAL_ERROR(state().get_attribute(m_handle, "nosuch", "mode"), "Unknown uid = nosuch");
    EXPECT_INTERNAL_ERROR(state().get_attribute(m_handle, "CORE_0_1.lab_1", "nosuch"), "Unknown attribute = nosuch");
    // Attributes are looked up in the block's own type. The m20k block has an init attribute, but
    // the lab block does not, so the name is unknown here.
    EXPECT_INTERNAL_ERROR(state().get_attribute(m_handle, "CORE_0_1.lab_1", "init"), "Unknown attribute = init");
    EXPECT_INTERNAL_ERROR(state().set_attribute(m_handle, "CORE_0_1.lab_1", "mode", "nosuch"),
                          "Unknown attribute value = nosuch");
    EXPECT_INTERNAL_ERROR(state().set_attribute(m_handle, "CORE_0_1.lab_1", "mode", "normal"),
                          "Unknown attribute value = normal");
    // A uid of the device that the given sector does not hold.
    EXPECT_INTERNAL_ERROR(state().get_attribute_in_sector(m_handle, IASMMDB::CORE, 0, 1, "CORE_0_0.hipi_0", "hipi_en",
                                                          ASMMDB_SYMBOL()),
                          "Unknown uid = CORE_0_0.hipi_0");
    // The uid is valid, but there is no row 5. The text gives the sector's kind, row and column in
    // that order.
    EXPECT_INTERNAL_ERROR(state().get_attribute_in_sector(m_handle, IASMMDB::CORE, 5, 0, "CORE_0_1.lab_1", "mode",
                                                          ASMMDB_SYMBOL()),
                          "No sector at 0, 5, 0");
    EXPECT_INTERNAL_ERROR(state().set_attribute(7, "CORE_0_1.lab_1", "mode", "on"), "device 7 not opened");
    state().close_all();
    // The knob acts when a part is opened, so the device opened by SetUp is closed first and a new
    // one is opened in the empty mode. Reading an attribute needs the database's instance and
    // therefore stops there.
    cfg_set_value("write_empty_sof", "on");
    const ASM2_ISCRIPTING0::HANDLE empty = state().open_part("vx100f25a1");
    EXPECT_INTERNAL_ERROR(state().get_attribute(empty, "CORE_0_1.lab_1", "mode"),
                          "part vx100f25a1 is not built in assembler database (empty device)");
}

}  // namespace
