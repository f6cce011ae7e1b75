// Loading bitforge builds its process-wide objects in a fixed order and
// unloading takes them down in the reverse order; a second load after an
// unload builds them all again. The program links neither bitforge nor the
// records library: it loads bitforge as a host does and reads the host's
// event list.
#include "basekit/basekit.h"
#include "bitforge/scripting/asm2_state.h"
#include "cmdbinder/cmdbinder.h"
#include "hostevents/hostevents.h"

#include <google/protobuf/descriptor.h>

#include <gtest/gtest.h>

#include <tcl.h>

#include <dlfcn.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using EVENTS = std::vector<std::string>;

// The message ids in the order in which they are registered, with their
// types (0 error, 1 info, 2 warning).
const std::vector<std::pair<int, int>> kMessages = {
    {16019, 0}, {16020, 0}, {16024, 0}, {20357, 0}, {20367, 0}, {16025, 0}, {16026, 0}, {18935, 0},
    {18936, 1}, {18938, 1}, {18937, 1}, {20949, 2}, {19766, 1}, {19767, 1}, {19768, 1}, {19769, 1},
    {22885, 0}, {22884, 0}, {23504, 0}, {23279, 0}, {23732, 0}, {23734, 0}};

const std::vector<std::string> kSymbols = {"FREEZE",      "FREEZE_RAM", "FREEZE_ROWCLK", "HSLP",
                                           "LATCHOFF",    "LUTRAM",     "LUTRAM_PREV",   "POWERDOWN",
                                           "PRECFG",      "BYPASS",     "BYPASS_HIGH",   "STATIC"};

// The serial numbers of the mutexes created among the events.
std::vector<std::string> created_mutexes(const EVENTS& events)
{
    std::vector<std::string> serials;
    for (const std::string& e : events)
        if (e.rfind("mutex create ", 0) == 0) serials.push_back(e.substr(13));
    return serials;
}

// What loading bitforge records, given the serials of the three stream
// mutexes (levels 0, 2, 4).
EVENTS load_events(const std::vector<std::string>& mutexes)
{
    // Steps 5 and 6 (the tokenizer map, the scripting-state pointer) call
    // nothing of the host.
    EVENTS expected = {"tag register ASM2"};
    for (auto [id, type] : kMessages)
        expected.push_back("message register " + std::to_string(id) + " " + std::to_string(type));
    for (const std::string& m : mutexes) expected.push_back("mutex create " + m);
    // Step 9: the scripting state takes the type-factory registry, then the
    // DURL printer it creates takes it once for its print object.
    expected.push_back("registry get");
    expected.push_back("registry get");
    for (const std::string& s : kSymbols) expected.push_back("symbol DBCM_SYM " + s);
    return expected;
}

// What unloading it records: the streams from level 4 down, the message
// registration, and last the tag.
EVENTS unload_events(const std::vector<std::string>& mutexes)
{
    // The scripting state closes what is open and resets the registry
    // before the debug streams go.
    EVENTS expected = {"registry reset"};
    for (auto m = mutexes.rbegin(); m != mutexes.rend(); ++m) expected.push_back("mutex destroy " + *m);
    for (auto [id, type] : kMessages) expected.push_back("message remove " + std::to_string(id));
    expected.push_back("tag remove ASM2");
    return expected;
}

// The events from `first` on (the libraries bitforge depends on are
// initialised before it and record their own events first).
EVENTS from(const EVENTS& events, const std::string& first)
{
    return EVENTS(std::find(events.begin(), events.end(), first), events.end());
}

// The events up to `last`, included (the libraries bitforge depends on are
// unloaded after it).
EVENTS through(const EVENTS& events, const std::string& last)
{
    auto it = std::find(events.begin(), events.end(), last);
    return EVENTS(events.begin(), it == events.end() ? it : it + 1);
}

class StartupLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_events_clear();
        host_events_enable(true);
    }
    void TearDown() override
    {
        if (m_handle) dlclose(m_handle);
        host_events_enable(false);
        host_events_clear();
    }

    // Loads bitforge and answers the events its load recorded.
    EVENTS load()
    {
        host_events_clear();
        m_handle = dlopen(BITFORGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << dlerror();
        return from(host_events(), "tag register ASM2");
    }

    // Unloads it, checks that it is gone, and answers the events its
    // unload recorded.
    EVENTS unload()
    {
        host_events_clear();
        EXPECT_EQ(dlclose(m_handle), 0) << dlerror();
        m_handle = nullptr;
        void* still = dlopen(BITFORGE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the library stayed mapped after dlclose";
        if (still) dlclose(still);
        return through(host_events(), "tag remove ASM2");
    }

    void* m_handle = nullptr;
};

TEST_F(StartupLoad, LoadBuildsTagMessagesStreamsAndSymbolsInOrder)
{
    EVENTS events = load();
    ASSERT_NE(m_handle, nullptr);
    std::vector<std::string> mutexes = created_mutexes(events);
    ASSERT_EQ(mutexes.size(), 3u);
    EXPECT_EQ(events, load_events(mutexes));
    // The records library, loaded first, registered the three schemas.
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char* file : {"options.proto", "programming_sequence.proto", "acr.proto"})
        EXPECT_NE(pool->FindFileByName(file), nullptr) << file;
}

// The exported state answers through its DURL printer, whose pattern set
// matched over the tokenizer map: an unmatched query prints the no-match text.
TEST_F(StartupLoad, ExportedStateAnswersThroughItsPrinter)
{
    load();
    ASSERT_NE(m_handle, nullptr);
    using GET = ASM2_ISCRIPTING0& (*)();
    auto get = reinterpret_cast<GET>(dlsym(m_handle, "_Z20asm2_get_iscripting0v"));
    ASSERT_NE(get, nullptr) << dlerror();
    std::ostringstream out;
    get().print_to_stream(out, "/nothing");
    EXPECT_EQ(out.str().rfind("print(/nothing) failed to find a matching pattern\nAvailable Patterns:\nSee ", 0), 0u)
        << out.str();
    using SET = VASM_ACCESSOR_PROXY* (*)(VASM_ACCESSOR_PROXY*, bool);
    auto set = reinterpret_cast<SET>(dlsym(m_handle, "_Z30set_and_get_asm2_vasm_accessorP19VASM_ACCESSOR_PROXYb"));
    ASSERT_NE(set, nullptr) << dlerror();
    EXPECT_EQ(set(nullptr, false), nullptr);
}

TEST_F(StartupLoad, UnloadTakesThemDownInReverse)
{
    std::vector<std::string> mutexes = created_mutexes(load());
    ASSERT_EQ(mutexes.size(), 3u);
    EXPECT_EQ(unload(), unload_events(mutexes));
}

TEST_F(StartupLoad, SecondLoadRunsEveryStepAgain)
{
    std::vector<std::string> first = created_mutexes(load());
    unload();
    EVENTS events = load();
    ASSERT_NE(m_handle, nullptr);
    std::vector<std::string> second = created_mutexes(events);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_NE(second, first);
    EXPECT_EQ(events, load_events(second));
    EXPECT_EQ(unload(), unload_events(second));
}

// The Tcl binding (start-up step 7 and its unload step), in interpreters
// of this process. Tcl cannot withdraw a static package, so an offer of an
// earlier load stays in Tcl's list after the unload (behind the offer of a
// later load): the cases count the offers in `info loaded` and call only
// the newest.
class StartupTcl : public StartupLoad {
protected:
    void SetUp() override
    {
        StartupLoad::SetUp();
        Tcl_FindExecutable(nullptr);
        m_interp = Tcl_CreateInterp();
        ktcl_set_interpreter(m_interp);
    }
    void TearDown() override
    {
        if (m_handle) {
            dlclose(m_handle);
            m_handle = nullptr;
        }
        ktcl_set_interpreter(nullptr);
        ktcl_set_dynamically_loading(true);
        gen_set_is_vt(false);
        Tcl_DeleteInterp(m_interp);
        StartupLoad::TearDown();
    }
    int eval(const std::string& script)
    {
        const int code = Tcl_EvalEx(m_interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
        m_result = Tcl_GetStringResult(m_interp);
        return code;
    }
    // The static packages "Asm2" offered in this process.
    int static_offers()
    {
        EXPECT_EQ(eval("llength [lsearch -all -exact [info loaded] {{} Asm2}]"), TCL_OK) << m_result;
        return std::stoi(m_result);
    }
    int commands()
    {
        EXPECT_EQ(eval("llength [info commands ::fenwyx::asm2::*]"), TCL_OK) << m_result;
        return std::stoi(m_result);
    }

    Tcl_Interp* m_interp = nullptr;
    std::string m_result;
};

TEST_F(StartupTcl, StaticPackageOfferedWhenTclDoesNotLoadDynamically)
{
    const int before = static_offers();
    ktcl_set_dynamically_loading(false);
    load();
    ASSERT_NE(m_handle, nullptr);
    EXPECT_EQ(static_offers(), before + 1);
    // `load {} Asm2` takes the offer: Asm2_Init registers the package.
    ASSERT_EQ(eval("load {} Asm2"), TCL_OK) << m_result;
    EXPECT_EQ(commands(), 69);
    EXPECT_EQ(eval("package provide ::fenwyx::asm2"), TCL_OK);
    EXPECT_EQ(m_result, "1.0");
    // The package is torn down by hand: the host is not the front end.
    using UNREGISTER = void (*)();
    auto unregister = reinterpret_cast<UNREGISTER>(dlsym(m_handle, "asm2_asm2_unregister_tcl"));
    ASSERT_NE(unregister, nullptr) << dlerror();
    unregister();
    EXPECT_EQ(commands(), 0);
}

TEST_F(StartupTcl, NothingOfferedWhenTclLoadsDynamicallyYetTheObjectsExist)
{
    const int before = static_offers();
    std::vector<std::string> mutexes = created_mutexes(load());
    ASSERT_NE(m_handle, nullptr);
    EXPECT_EQ(static_offers(), before);
    // The three debug streams were built; the state answers through its
    // printer, whose patterns match over the tokenizer map.
    EXPECT_EQ(mutexes.size(), 3u);
    using GET = ASM2_ISCRIPTING0& (*)();
    auto get = reinterpret_cast<GET>(dlsym(m_handle, "_Z20asm2_get_iscripting0v"));
    ASSERT_NE(get, nullptr) << dlerror();
    std::ostringstream out;
    get().print_to_stream(out, "/nothing");
    EXPECT_EQ(out.str().rfind("print(/nothing) failed to find a matching pattern", 0), 0u) << out.str();
    EXPECT_EQ(commands(), 0);
}

// At unload the package is unregistered only when the host is the
// graphical front end.
TEST_F(StartupTcl, UnloadTearsThePackageDownOnlyForTheFrontEnd)
{
    for (const bool vt : {false, true}) {
        SCOPED_TRACE(vt ? "front end" : "not the front end");
        load();
        ASSERT_NE(m_handle, nullptr);
        using INIT = int (*)(Tcl_Interp*);
        auto init = reinterpret_cast<INIT>(dlsym(m_handle, "Asm2_Init"));
        ASSERT_NE(init, nullptr) << dlerror();
        ASSERT_EQ(init(m_interp), TCL_OK);
        ASSERT_EQ(commands(), 69);
        gen_set_is_vt(vt);
        unload();
        gen_set_is_vt(false);
        // Without the tear-down the commands stay (their procedures are
        // gone with the library: they are only counted, then deleted).
        EXPECT_EQ(commands(), vt ? 0 : 69);
        EXPECT_EQ(eval("package provide ::fenwyx::asm2"), TCL_OK);
        EXPECT_EQ(m_result, vt ? "" : "1.0");
        EXPECT_EQ(eval("foreach c [info commands ::fenwyx::asm2::*] { rename $c {} }; package forget ::fenwyx::asm2"),
                  TCL_OK)
            << m_result;
    }
}

}  // namespace
