/*
 * Ties the library's set-up to static initialisation and gives it a common way to die. The loader
 * object enters module_dll_entry, which dispatches attach and detach. The structured-exception and
 * terminate paths both consult main_terminate_called, so a request arriving while one is under way
 * is treated as recursion, and each offers the host's callback the chance to take over before
 * ending the process.
 */
#include "support/module_support.h"

#include "heapwatch/heapwatch.h"
#include "noticeboard/noticeboard.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

inline namespace FW_MODULE_NS {

namespace {

MEM_INITIALIZER* s_mem_initializer = nullptr;
// Each thread that runs thread_attach keeps its own value; a thread that has not run it reads
// null.
thread_local std::terminate_handler t_previous_terminate = nullptr;

// Writes a fixed fatal text to standard error between the flushes.
void write_fatal(const char* text)
{
    // Pending output of both stream layers goes out first, so the fatal text follows what was
    // printed before it.
    std::cout.flush();
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

[[noreturn]] void exit_process()
{
    // The host's temporary files go with the process.
    MSG_INTERNAL_ERROR::run_stop_cleanups();
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no static destructors or atexit handlers, so the clean-up and the flushes above
    // have to be explicit. It also means the loader's detach does not run on this path.
    std::_Exit(2);
}

// The per-thread hook: with the policy on, install the terminate handler
// and keep the one it replaces; with it off, only remember the current one.
void thread_attach()
{
    if (main_eh_enabled()) {
        main_terminate_called(false);
        t_previous_terminate = std::set_terminate(module_terminate_handler);
    } else {
        t_previous_terminate = std::get_terminate();
    }
}

void process_attach()
{
    thread_attach();
    // The null test keeps a repeated attach from registering the tag twice.
    if (!s_mem_initializer) s_mem_initializer = new MEM_INITIALIZER(FW_MODULE_TAG);
}

void process_detach()
{
    delete s_mem_initializer;
    // Resetting the pointer makes a second detach harmless and lets a later attach register again.
    s_mem_initializer = nullptr;
}

void dispatch(unsigned long reason)
{
    switch (reason) {
    case MODULE_PROCESS_ATTACH: process_attach(); break;
    case MODULE_PROCESS_DETACH: process_detach(); break;
    case MODULE_THREAD_ATTACH: thread_attach(); break;
    default: break;
    }
}

#ifndef FW_MODULE_LOADER_IN_STARTUP
// s_mem_initializer is constant-initialised, so it is already null when this constructor runs the
// attach.
MODULE_LOADER s_loader;
#endif

}  // namespace

MODULE_LOADER::MODULE_LOADER() { module_dll_entry(nullptr, MODULE_PROCESS_ATTACH, nullptr); }
MODULE_LOADER::~MODULE_LOADER() { module_dll_entry(nullptr, MODULE_PROCESS_DETACH, nullptr); }

const char* module_tag() { return FW_MODULE_TAG; }

std::int32_t module_fatal_se(HOST_EXCEPTION_POINTERS* pointers)
{
    try {
        if (main_terminate_called(true)) {
            write_fatal("\n*** Internal Error: Recursive termination requested.\n");
            exit_process();
        }
        // Loaded once, so the pointer tested is the pointer called. When a callback is set its
        // result goes back to the caller and the process is not ended here.
        if (MAIN_SEH_CALLBACK callback = main_seh_callback.load()) return callback(pointers);
        // Without an exception record the message reports code -1.
        std::int32_t code = (pointers && pointers->ExceptionRecord) ? pointers->ExceptionRecord->ExceptionCode : -1;
        std::cout.flush();
        std::fflush(stdout);
        std::fprintf(stderr, "Fatal error: SE %d thrown. The Fenwyx Solis software will now exit.\n", code);
        std::fflush(stderr);
        exit_process();
    } catch (...) {
        write_fatal("\n*** Fatal Error: Failed to complete termination procedures\n");
        exit_process();
    }
}

void module_se_translator(std::uint32_t, HOST_EXCEPTION_POINTERS* pointers)
{
    // Going on would make module_fatal_se see a second request and exit as recursive.
    if (main_terminate_called(false)) return;
    module_fatal_se(pointers);
}

void module_terminate_handler()
{
    try {
        if (main_terminate_called(true)) {
            write_fatal("\n*** Internal Error: Recursive termination requested.\n");
            exit_process();
        }
        if (MAIN_TERMINATOR_CALLBACK callback = main_terminator_callback.load()) {
            callback();
            // A callback that returns gives control back: when called from module_dll_entry, the
            // entry still answers 1.
            return;
        }
        write_fatal("Fatal error: Program termination requested. The Fenwyx Solis software will now exit.\n");
        exit_process();
    } catch (...) {
        write_fatal("\n*** Fatal Error: Failed to complete termination procedures\n");
        exit_process();
    }
}

int module_dll_entry(void*, unsigned long reason, void*)
{
    // With the policy off nothing is caught here, so an exception from the attach leaves through
    // the loader's constructor.
    if (!main_eh_enabled()) {
        dispatch(reason);
        return 1;
    }
    try {
        dispatch(reason);
    } catch (...) {
        module_terminate_handler();
    }
    return 1;
}

std::terminate_handler module_previous_terminate_handler() { return t_previous_terminate; }

void module_internal_error(const char* text, const char* file, int line)
{
    MSG_INTERNAL_ERROR::report(text, FW_MODULE_TAG, file, line);
    // The function is declared noreturn, so stop must not return; falling off the end would be
    // undefined behaviour.
    MSG_INTERNAL_ERROR::stop();
}

void module_report_internal_error(const char* text, const char* file, int line)
{
    MSG_INTERNAL_ERROR::report(text, FW_MODULE_TAG, file, line);
}

}  // namespace FW_MODULE_NS
