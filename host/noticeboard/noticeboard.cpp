/*
 * Keeps one process-wide store of internal errors, user messages, debug lines, registered and
 * suppressed ids, guarded by one mutex, and prints what is reported or posted. A message is filled
 * from its literal first, then posted: it is copied into a record with its sub-messages, stored,
 * and printed from that copy. An internal error takes two calls, the report that stores and prints
 * it and the stop that hands the last one to a handler and ends the process. Once a thread has
 * begun the process stop, other threads that report, post, stop or print a debug line block, so
 * their output cannot mix with its last lines.
 */
#include "noticeboard/noticeboard.h"

#include "heapwatch/heapwatch.h"
#include "hostevents/hostevents.h"
#include "knobfile/knobfile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

// 65536 lines; reaching it drops the older half (see msg_local_vdebug_v).
constexpr std::size_t kDebugRecordCap = 1u << 16;

// The mutex guards every other field and is not recursive: code that holds it must not call a
// function here that locks it again. Handlers and cleanups are therefore copied out and called
// with the lock released.
struct STATE {
    std::mutex mutex;
    std::vector<MSG_INTERNAL_ERROR_RECORD> internal_errors;
    std::vector<MSG_RECORD> messages;
    std::vector<MSG_DEBUG_RECORD> debug;
    // A multimap, since two registrars may hold the same id: each adds an entry of its own, and
    // the id stays registered until the last entry is gone.
    std::multimap<int, MSG_POST_TYPE> registered;
    std::set<int> suppressed;
    MSG_STOP_HANDLER stop = nullptr;
    std::vector<void (*)()> stop_cleanups;
};

// Never destroyed: a stop, or an internal error, may come while the
// process exits, after the static objects are gone.
STATE& state()
{
    static STATE* const s = new STATE;
    return *s;
}

// The cleanups run before the flushes, so that what they print still gets out. _Exit runs no
// static destructors or atexit functions and need not flush the streams, which is why both are
// done by hand here.
[[noreturn]] void default_stop(const MSG_INTERNAL_ERROR_RECORD&)
{
    MSG_INTERNAL_ERROR::run_stop_cleanups();
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(2);
}

const char* type_word(MSG_POST_TYPE t)
{
    switch (t) {
    case MSG_POST_ERROR: return "Error";
    case MSG_POST_WARNING: return "Warning";
    default: return "Info";
    }
}

// One placeholder of a message literal: number and printf conversion.
struct PLACEHOLDER {
    // begin is the index of the '%', end is one past the closing '!'. For "%12!ld!" at index 3:
    // begin 3, end 10, number 12, conv "ld".
    std::size_t begin = 0, end = 0;
    int number = 0;
    std::string conv;
};

// Finds "%N!conv!" at position i; false when the text there is not one.
bool parse_placeholder(const std::string& s, std::size_t i, PLACEHOLDER& p)
{
    std::size_t j = i + 1;
    // Digits are taken only while n is below 1000, so a number has at most four significant digits
    // and the table of rendered arguments stays small. "%12345!d!" stops at 1234 with '5' where a
    // '!' must be, and is left as plain text; so is number 0, as numbering starts at 1.
    int n = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && n < 1000) n = n * 10 + (s[j++] - '0');
    if (j == i + 1 || n == 0 || j >= s.size() || s[j] != '!') return false;
    std::size_t close = s.find('!', j + 1);
    if (close == std::string::npos || close == j + 1) return false;
    std::string conv = s.substr(j + 1, close - j - 1);
    // Characters outside this list, such as '*', 'n' and 'f', make the text no placeholder, since
    // the argument reader has no case for them: '*' would take an argument more, and 'f' a double.
    if (conv.find_first_not_of("0123456789.-+ #lhzjtdiuxXosc") != std::string::npos) return false;
    p = {i, close + 1, n, conv};
    return true;
}

// The last character decides how the argument is read: "ld" gives 'd', "5.2s" gives 's'.
char conv_kind(const std::string& conv) { return conv.empty() ? 'd' : conv.back(); }
bool conv_is_long(const std::string& conv) { return conv.find('l') != std::string::npos || conv.find('z') != std::string::npos; }

// Copies everything, the report's name included, so the record outlives the message. Null
// sub-messages are left out at each depth; the top message is not tested, because the null message
// types override post and never get here.
MSG_RECORD record_of(const MSG_POST& m)
{
    MSG_RECORD r;
    r.type = m.get_type();
    r.id = m.get_id();
    r.id_name = m.get_id_name();
    r.text = m.get_text();
    if (m.get_report()) r.report = m.get_report()->name();
    for (const MSG_POST* sub : m.get_sub_msgs())
        if (sub && !sub->is_null()) r.subs.push_back(record_of(*sub));
    return r;
}

void print_record(const MSG_RECORD& r, int depth)
{
    std::cout << std::string(static_cast<std::size_t>(depth) * 4, ' ') << type_word(r.type) << " (" << r.id
              << "): " << r.text << '\n';
    for (const auto& s : r.subs) print_record(s, depth + 1);
}

}  // namespace

// ---------------------------------------------------------------- internal errors

namespace {

// The thread that ends the process, once a stop has begun.
std::atomic<bool> g_stopping{false};
// Meaningful only while g_stopping is true.
std::atomic<std::thread::id> g_stopper{};

}  // namespace

void MSG_INTERNAL_ERROR::begin_process_stop()
{
    // The id is stored before the flag: a thread that sees the flag set must also see whose stop
    // it is, or the stopping thread could wait for itself.
    g_stopper.store(std::this_thread::get_id());
    g_stopping.store(true);
}

void MSG_INTERNAL_ERROR::wait_if_stopping()
{
    // The stopping thread passes through, so it can still report and post. pause returns after a
    // handled signal, hence the endless loop.
    if (g_stopping.load() && g_stopper.load() != std::this_thread::get_id())
        for (;;) ::pause();
}

void MSG_INTERNAL_ERROR::report(const char* text, const char* module, const char* file, int line)
{
    wait_if_stopping();
    MSG_INTERNAL_ERROR_RECORD r{text ? text : "", module ? module : "", file ? file : "", line};
    {
        // Stored before it is printed, and the lock is released before any output.
        std::lock_guard<std::mutex> lock(state().mutex);
        state().internal_errors.push_back(r);
    }
    std::cout.flush();
    std::fprintf(stderr, "Internal Error: Sub-system: %s, File: %s, Line: %d\n%s\n", r.module.c_str(),
                 r.file.c_str(), r.line, r.text.c_str());
    std::fflush(stderr);
}

void MSG_INTERNAL_ERROR::stop()
{
    wait_if_stopping();
    MSG_INTERNAL_ERROR_RECORD last;
    MSG_STOP_HANDLER handler;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().internal_errors.empty()) last = state().internal_errors.back();
        handler = state().stop;
    }
    // Called without the lock, since a handler may read the reports, which locks again. A handler
    // leaves by throwing or by ending the process; should it return, the default stop still ends
    // the process.
    if (handler) handler(last);
    default_stop(last);
}

// Answers the handler that was set before, so a caller can put it back; null brings back the
// default stop.
MSG_STOP_HANDLER MSG_INTERNAL_ERROR::set_stop_handler(MSG_STOP_HANDLER handler)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return std::exchange(state().stop, handler);
}

void MSG_INTERNAL_ERROR::add_stop_cleanup(void (*cleanup)())
{
    std::lock_guard<std::mutex> lock(state().mutex);
    std::vector<void (*)()>& cleanups = state().stop_cleanups;
    if (cleanup != nullptr && std::find(cleanups.begin(), cleanups.end(), cleanup) == cleanups.end())
        cleanups.push_back(cleanup);
}

void MSG_INTERNAL_ERROR::run_stop_cleanups()
{
    // Runs from a copy with the lock released, so a cleanup may itself call functions that lock.
    // The list is not emptied: a second call runs the cleanups again.
    std::vector<void (*)()> cleanups;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        cleanups = state().stop_cleanups;
    }
    // The latest first: a cleanup added later may stand on what an earlier
    // one removes (a staging folder inside a folder the run made).
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
}

std::vector<MSG_INTERNAL_ERROR_RECORD> MSG_INTERNAL_ERROR::reports()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().internal_errors;
}

void MSG_INTERNAL_ERROR::clear_reports()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().internal_errors.clear();
}

// ---------------------------------------------------------------- user messages

MSG_BASE::~MSG_BASE() = default;

void MSG_BASE::fill_args(const char* literal, ...)
{
    va_list args;
    va_start(args, literal);
    vfill_args(literal, args);
    va_end(args);
}

// Works in three passes: find the placeholders, read the arguments, build the text. The arguments
// must be read in number order, as a va_list only goes forward, while the text may use them in
// another order or repeatedly. "%2!s! has %1!d! faces/ID_X" with the arguments 6 and "box" gives
// the text "box has 6 faces" and the id name "ID_X".
void MSG_BASE::vfill_args(const char* literal, va_list args)
{
    std::string lit = literal ? literal : "";
    std::string body = lit;
    m_id_name.clear();
    // The last '/' splits the text from the id name, so a text that holds a '/' itself needs the
    // id name after it: "a/b/ID_X" gives "a/b", but "a/b" alone gives "a" and the id name "b".
    auto slash = lit.rfind('/');
    if (slash != std::string::npos) {
        body = lit.substr(0, slash);
        m_id_name = lit.substr(slash + 1);
    }

    // Collect the placeholders and the conversion of each argument number.
    std::vector<PLACEHOLDER> places;
    std::map<int, std::string> conv_of;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '%') continue;
        PLACEHOLDER p;
        if (parse_placeholder(body, i, p)) {
            places.push_back(p);
            // emplace keeps the first conversion seen for a number, so a repeated placeholder
            // shows the same rendered text as the first, whatever conversion it names.
            conv_of.emplace(p.number, p.conv);
            // One less than the end, as the loop adds one.
            i = p.end - 1;
        } else if (i + 1 < body.size() && body[i + 1] == '%') {
            // Skips the second '%' so that it cannot start a placeholder: "%%1!d!" is the text
            // "%1!d!".
            ++i;
        }
    }

    // Read the arguments in number order, each by the type its conversion
    // names, and render them.
    int max_number = conv_of.empty() ? 0 : conv_of.rbegin()->first;
    // Indexed by argument number; slot 0 stays unused.
    std::vector<std::string> rendered(static_cast<std::size_t>(max_number) + 1);
    for (int n = 1; n <= max_number; ++n) {
        auto it = conv_of.find(n);
        if (it == conv_of.end()) {
            (void)va_arg(args, long long);  // an unused argument slot
            continue;
        }
        const std::string& conv = it->second;
        std::string fmt = "%" + conv;
        std::string out;
        switch (conv_kind(conv)) {
        case 's': {
            const char* s = va_arg(args, const char*);
            // Taken as it is, so a width or precision in the conversion, as in "5.2s", has no
            // effect on strings.
            out = s ? s : "(null)";
            break;
        }
        case 'c': {
            // A char passed through "..." arrives promoted to int, so it must be read as one.
            int c = va_arg(args, int);
            out.assign(1, static_cast<char>(c));
            break;
        }
        default:
            if (conv_is_long(conv))
                MEM_DETAIL::stl_raw_sprintf(out, fmt.c_str(), va_arg(args, long long));
            else
                MEM_DETAIL::stl_raw_sprintf(out, fmt.c_str(), va_arg(args, int));
            break;
        }
        rendered[static_cast<std::size_t>(n)] = out;
    }

    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < body.size();) {
        // The places were collected from left to right, so only the next one can begin here.
        // Argument text is appended without being scanned again, so a '%' in it stays literal.
        if (next < places.size() && places[next].begin == i) {
            text += rendered[static_cast<std::size_t>(places[next].number)];
            i = places[next].end;
            ++next;
        } else if (body[i] == '%' && i + 1 < body.size() && body[i + 1] == '%') {
            text += '%';
            i += 2;
        } else {
            text += body[i++];
        }
    }
    m_text = text;
}

MSG_POST::~MSG_POST()
{
    // Frees the whole tree through the sub-messages' own destructors. A sub-message must therefore
    // come from new and be added to one parent only.
    for (MSG_POST* sub : m_subs) delete sub;
}

void MSG_POST::add_msg(MSG_POST* sub)
{
    if (sub) m_subs.push_back(sub);
}

bool MSG_POST::post()
{
    // Once a stop has begun, a run's thread posts nothing: the stop ends
    // the process with its own line (a message caused by the stop, such as
    // a temporary file it removed, would come before it).
    MSG_INTERNAL_ERROR::wait_if_stopping();
    // One copy serves both the store and the print, so what is read back is what was shown.
    // Suppressed ids are not looked at here.
    MSG_RECORD r = record_of(*this);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().messages.push_back(r);
    }
    print_record(r, 0);
    std::cout.flush();
    return true;
}

int msg_posted_error_count()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    int count = 0;
    for (const MSG_RECORD& r : state().messages)
        if (r.type == MSG_POST_ERROR) ++count;
    return count;
}

std::string msg_input_excerpt(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return std::string(text);
    // text[cut] is in range, as the text is longer than the limit. With limit 64 and a two-byte
    // character at bytes 63 and 64, cut goes from 64 to 63 and the whole character is dropped. The
    // limit bounds only the quoted part; the size note comes on top.
    std::size_t cut = limit;
    // Back up over continuation bytes to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::vector<MSG_RECORD> msg_recorded_messages()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().messages;
}

// ids and types are parallel arrays of count entries. The events are recorded under the lock, so
// they come in the order in which the table changed.
MSG_ID_REGISTRAR::MSG_ID_REGISTRAR(const int* ids, const MSG_POST_TYPE* types, int count)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    for (int i = 0; i < count; ++i) {
        state().registered.emplace(ids[i], types[i]);
        m_ids.push_back(ids[i]);
        if (host_events_enabled())
            host_event_record("message register " + std::to_string(ids[i]) + " " + std::to_string(types[i]));
    }
}

MSG_ID_REGISTRAR::~MSG_ID_REGISTRAR()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    for (int id : m_ids) {
        auto it = state().registered.find(id);
        // Erases a single entry by iterator; erasing by key would also remove the entries that
        // other registrars hold for the same id.
        if (it != state().registered.end()) state().registered.erase(it);
        if (host_events_enabled()) host_event_record("message remove " + std::to_string(id));
    }
}

bool msg_is_registered(int id, MSG_POST_TYPE* type)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().registered.find(id);
    if (it == state().registered.end()) return false;
    if (type) *type = it->second;
    return true;
}

// The index has no data of its own: its methods work on the shared set of suppressed ids.
MSG_INDEX* MSG_INDEX::get_default_index()
{
    static MSG_INDEX index;
    return &index;
}

bool MSG_INDEX::is_suppressed(int id) const
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().suppressed.count(id) != 0;
}

void MSG_INDEX::suppress(int id)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().suppressed.insert(id);
}

void MSG_INDEX::unsuppress(int id)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().suppressed.erase(id);
}

void MSG_INDEX::clear()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().suppressed.clear();
}

// ---------------------------------------------------------------- debug channel

bool msg_local_vdebug_v(const char* tag, MSG_D_LEVEL level, const char* format, va_list args)
{
    std::string text;
    stl_vsprintf(text, format ? format : "", args);
    MSG_DEBUG_RECORD r{tag ? tag : "", level, text};
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto& d = state().debug;
        // The record keeps the most recent lines; a long run does not grow it
        // without bound.
        if (d.size() >= kDebugRecordCap) d.erase(d.begin(), d.begin() + kDebugRecordCap / 2);
        d.push_back(r);
    }
    if (level > cfg_get_int_value("host_debug_print_level", 0)) return false;
    // Comes after the level test, so a line that is only recorded never waits.
    MSG_INTERNAL_ERROR::wait_if_stopping();
    std::fprintf(stderr, "Debug (%s, %d): %s%s", r.tag.c_str(), level, text.c_str(),
                 (!text.empty() && text.back() == '\n') ? "" : "\n");
    return true;
}

bool msg_local_vdebug(const char* tag, MSG_D_LEVEL level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool printed = msg_local_vdebug_v(tag, level, format, args);
    va_end(args);
    return printed;
}

std::vector<MSG_DEBUG_RECORD> msg_recorded_debug()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().debug;
}

// Leaves registrations, suppressed ids, the stop handler and the cleanups as they are.
void msg_clear_recorded()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().messages.clear();
    state().debug.clear();
    state().internal_errors.clear();
}
