#pragma once
// The host's message system: internal-error reports, user messages with
// ids and numbered placeholders, message-id registration and suppression,
// and the debug channel. Everything posted is also recorded so host
// programs and tests can read it back.
#include "hostsim_api.h"

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------- internal errors

struct MSG_INTERNAL_ERROR_RECORD {
    std::string text;
    std::string module;
    std::string file;
    int line = 0;
};

// What happens after a report when the caller stops. It must not return:
// the default flushes the standard streams and ends the process with exit
// code 2; tests install a handler that throws.
using MSG_STOP_HANDLER = void (*)(const MSG_INTERNAL_ERROR_RECORD&);

class HOST_API MSG_INTERNAL_ERROR {
public:
    // Records the report and prints it to standard error; returns. The text
    // is data, never a format.
    static void report(const char* text, const char* module, const char* file, int line);
    // Runs the stop handler with the last report; never returns.
    [[noreturn]] static void stop();

    static MSG_STOP_HANDLER set_stop_handler(MSG_STOP_HANDLER handler);
    // Adds a function that the default stop runs before it ends the process
    // (the host's file layer removes its temporary files there). A function
    // added twice runs once.
    static void add_stop_cleanup(void (*cleanup)());
    // Runs those functions, the latest added first: the default stop does,
    // and so does every other path that ends the process at once (the
    // libraries' fatal-error exit, a host program's stop on a signal).
    static void run_stop_cleanups();
    // The calling thread ends the process (a host program's stop on a
    // signal): from now on a report, a stop, a posted message, a printed
    // debug line or wait_if_stopping on any other thread waits for the end of the process instead, so the run
    // ends the one way, with the stop's line and status.
    static void begin_process_stop();
    // Waits for the end of the process when another thread has begun to
    // stop it; returns at once otherwise.
    static void wait_if_stopping();
    static std::vector<MSG_INTERNAL_ERROR_RECORD> reports();
    static void clear_reports();
};

// ---------------------------------------------------------------- user messages

enum MSG_POST_TYPE { MSG_POST_ERROR = 0, MSG_POST_INFO = 1, MSG_POST_WARNING = 2 };

// The host's message report (a message area that groups posted messages).
class HOST_API MSG_REPORT {
public:
    explicit MSG_REPORT(std::string name) : m_name(std::move(name)) {}
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

class HOST_API MSG_BASE {
public:
    virtual ~MSG_BASE();

    // Fills the message from a literal "text/ID_NAME" whose text holds
    // numbered placeholders %N!conv! (conv a printf conversion such as s, d,
    // u, x, ld). The arguments come in placeholder-number order; a '%' that
    // does not start a placeholder is literal, "%%" is one '%'.
    void fill_args(const char* literal, ...);
    void vfill_args(const char* literal, va_list args);

    void set_id(int id) { m_id = id; }
    void set_severity_level(int level) { m_severity = level; }
    void set_report(MSG_REPORT* report) { m_report = report; }

    int get_id() const { return m_id; }
    int get_severity_level() const { return m_severity; }
    MSG_REPORT* get_report() const { return m_report; }
    const std::string& get_text() const { return m_text; }
    const std::string& get_id_name() const { return m_id_name; }

protected:
    MSG_BASE() = default;

private:
    std::string m_text;
    std::string m_id_name;
    int m_id = 0;
    int m_severity = 0;
    MSG_REPORT* m_report = nullptr;
};

class HOST_API MSG_POST : public MSG_BASE {
public:
    ~MSG_POST() override;
    MSG_POST(const MSG_POST&) = delete;
    MSG_POST& operator=(const MSG_POST&) = delete;

    // Posts the message with its sub-messages. A null message posts nothing.
    // Once another thread has begun to stop the process
    // (MSG_INTERNAL_ERROR::begin_process_stop), waits for its end instead.
    virtual bool post();
    // Adds a sub-message; the message takes ownership.
    void add_msg(MSG_POST* sub);
    virtual MSG_POST_TYPE get_type() const = 0;
    virtual bool is_null() const { return false; }
    const std::vector<MSG_POST*>& get_sub_msgs() const { return m_subs; }

protected:
    MSG_POST() = default;

private:
    std::vector<MSG_POST*> m_subs;
};

class HOST_API MSG_E : public MSG_POST {
public:
    explicit MSG_E(MSG_REPORT* report) { set_report(report); }
    MSG_POST_TYPE get_type() const override { return MSG_POST_ERROR; }
};
class HOST_API MSG_W : public MSG_POST {
public:
    explicit MSG_W(MSG_REPORT* report) { set_report(report); }
    MSG_POST_TYPE get_type() const override { return MSG_POST_WARNING; }
};
class HOST_API MSG_I : public MSG_POST {
public:
    explicit MSG_I(MSG_REPORT* report) { set_report(report); }
    MSG_POST_TYPE get_type() const override { return MSG_POST_INFO; }
};
class HOST_API MSG_W_NULL : public MSG_W {
public:
    MSG_W_NULL() : MSG_W(nullptr) {}
    bool post() override { return true; }
    bool is_null() const override { return true; }
};
class HOST_API MSG_I_NULL : public MSG_I {
public:
    MSG_I_NULL() : MSG_I(nullptr) {}
    bool post() override { return true; }
    bool is_null() const override { return true; }
};

// A posted message as recorded.
struct MSG_RECORD {
    MSG_POST_TYPE type = MSG_POST_ERROR;
    int id = 0;
    std::string id_name;
    std::string text;
    std::string report;  // name of the message report, empty when none
    std::vector<MSG_RECORD> subs;
};
HOST_API std::vector<MSG_RECORD> msg_recorded_messages();
// How many error messages have been posted (top level; their sub-messages
// are detail) since the records were last cleared. Host programs end with a
// failure status when it is not zero.
HOST_API int msg_posted_error_count();

// Input text as a message may quote it: the text itself when it is at most
// `limit` bytes, else its first bytes (never cutting a UTF-8 character)
// followed by "... (N bytes)". Readers quote names and values of the input
// through it, so a refusal never repeats a huge input.
HOST_API std::string msg_input_excerpt(std::string_view text, std::size_t limit = 64);

// Registration of a library's message ids with their types.
class HOST_API MSG_ID_REGISTRAR {
public:
    MSG_ID_REGISTRAR(const int* ids, const MSG_POST_TYPE* types, int count);
    ~MSG_ID_REGISTRAR();
    MSG_ID_REGISTRAR(const MSG_ID_REGISTRAR&) = delete;
    MSG_ID_REGISTRAR& operator=(const MSG_ID_REGISTRAR&) = delete;

private:
    std::vector<int> m_ids;
};
// Whether an id is registered now, and with which type.
HOST_API bool msg_is_registered(int id, MSG_POST_TYPE* type = nullptr);

// The message index: which ids the user has suppressed.
class HOST_API MSG_INDEX {
public:
    static MSG_INDEX* get_default_index();
    bool is_suppressed(int id) const;
    void suppress(int id);
    void unsuppress(int id);
    void clear();

private:
    MSG_INDEX() = default;
};

// ---------------------------------------------------------------- debug channel

// 0 warnings, higher levels for detail.
using MSG_D_LEVEL = int;

struct MSG_DEBUG_RECORD {
    std::string tag;
    MSG_D_LEVEL level = 0;
    std::string text;
};

// Posts a printf-style debug line for a module tag. The line is recorded;
// it is printed to standard error when its level is at most the knob
// "host_debug_print_level" (default 0). Answers whether it was printed.
HOST_API bool msg_local_vdebug(const char* tag, MSG_D_LEVEL level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
HOST_API bool msg_local_vdebug_v(const char* tag, MSG_D_LEVEL level, const char* format, va_list args);
HOST_API std::vector<MSG_DEBUG_RECORD> msg_recorded_debug();

// Forgets everything recorded (messages, debug lines, internal errors).
HOST_API void msg_clear_recorded();
