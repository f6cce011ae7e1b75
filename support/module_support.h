#pragma once
// Module support compiled into each of the three libraries, parameterised
// by the library's module tag (FW_MODULE_TAG) and a namespace of its own
// (FW_MODULE_NS), so the copies in different libraries never meet.
//
// At load, when the host's fatal-error policy is on, it installs the
// terminate handler (keeping the handler it replaces), then registers the
// tag with the host's memory accounting; at unload the tag goes. The fatal
// paths flush the standard streams, write their fixed text to standard
// error and end the process with exit code 2.
#include "hostflags/hostflags.h"
#include "support/safe_sprintf.h"

#include <cstdint>
#include <exception>

#ifndef FW_MODULE_TAG
#error "FW_MODULE_TAG must name the library's module tag"
#endif
#ifndef FW_MODULE_NS
#error "FW_MODULE_NS must name the library's module-support namespace"
#endif

inline namespace FW_MODULE_NS {

// Reasons of the library entry.
enum : unsigned long {
    MODULE_PROCESS_DETACH = 0,
    MODULE_PROCESS_ATTACH = 1,
    MODULE_THREAD_ATTACH = 2,
    MODULE_THREAD_DETACH = 3,
};

const char* module_tag();

// The fatal path of a structured exception (a fatal signal, where a host
// maps one). Returns the host callback's result.
std::int32_t module_fatal_se(HOST_EXCEPTION_POINTERS* pointers);
// The translator: passes the exception on untouched once termination has
// been requested, otherwise runs the fatal path.
void module_se_translator(std::uint32_t code, HOST_EXCEPTION_POINTERS* pointers);
void module_terminate_handler();
// The library entry, run by the library's static initialisation (attach)
// and destruction (detach). Answers true.
int module_dll_entry(void* instance, unsigned long reason, void* reserved);
// The library's load and unload: construction runs the library entry with
// the attach reason, destruction with the detach reason. One object per
// library, defined by module_support.cpp; a library whose archive is
// compiled with FW_MODULE_LOADER_IN_STARTUP defines it in its own start-up
// unit instead, as the first object there, so that the terminate handler
// and the tag come first in that unit's fixed order.
struct MODULE_LOADER {
    MODULE_LOADER();
    ~MODULE_LOADER();
    MODULE_LOADER(const MODULE_LOADER&) = delete;
    MODULE_LOADER& operator=(const MODULE_LOADER&) = delete;
};
// The terminate handler that was current before this library installed
// its own (or simply the current one when the policy was off).
std::terminate_handler module_previous_terminate_handler();

// Internal errors: report to the host with this library's tag; the first
// then stops through the host's pluggable stop and never returns.
[[noreturn]] void module_internal_error(const char* text, const char* file, int line);
void module_report_internal_error(const char* text, const char* file, int line);

}  // namespace FW_MODULE_NS

// Checks an invariant; a failure is the internal error quoting the condition.
#define MODULE_ASSERT(cond)                                                   \
    do {                                                                      \
        if (!(cond)) ::module_internal_error(#cond, __FILE__, __LINE__);      \
    } while (0)
// An internal error with a fixed text.
#define MODULE_INTERNAL_ERROR(text) ::module_internal_error((text), __FILE__, __LINE__)
// An internal error with a printf-style text built by safe_sprintf.
#define MODULE_INTERNAL_ERROR_F(...) \
    ::module_internal_error(::safe_sprintf(__VA_ARGS__).c_str(), __FILE__, __LINE__)
// A report that does not stop; the caller carries on.
#define MODULE_REPORT_INTERNAL_ERROR(text) ::module_report_internal_error((text), __FILE__, __LINE__)
