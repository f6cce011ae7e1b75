// Loads the three libraries as a host would and prints what they set up at
// load: the calls that bitforge's start-up makes into the host, in order
// (the host's event list, turned on for its load), the module tags
// registered with the memory accounting and the memory-namespace table;
// then the calls that bitforge's unload makes.
#include "support/nspace_names.h"
#include "heapwatch/heapwatch.h"
#include "hostevents/hostevents.h"
#include "tools/tool_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// The build's library folder beside the program's own folder: "../lib/"
// from the program's file (as the system found it, also through the
// search path), else from the path it was started by.
std::string library_dir(const char* argv0)
{
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error || self.empty()) self = argv0;
    auto slash = self.rfind('/');
    std::string bin = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    return bin + "/../lib/";
}

// Prints the host events recorded so far under a title, then stops
// recording and empties the list.
void print_events(const char* title)
{
    std::printf("%s\n", title);
    const auto events = host_events();
    for (std::size_t i = 0; i < events.size(); ++i) std::printf("  %3zu  %s\n", i + 1, events[i].c_str());
    host_events_enable(false);
    host_events_clear();
}

bool is_bitforge(const char* name) { return std::string(name) == "libbitforge.so"; }
}  // namespace

int main(int argc, char** argv)
{
    const TOOL_INFO tool = {"asm2_info", "asm2_info [LIBRARY_DIR]"};
    if (argc > 1 && tool_is_help(argv[1])) return tool_help(tool);
    if (argc > 1 && argv[1][0] == '-') return tool_usage_error(tool, std::string("unknown option ") + argv[1]);
    if (argc > 2) return tool_usage_error(tool, "expected at most one library folder");
    if (argc > 1 && argv[1][0] == '\0') return tool_usage_error(tool, tool_empty_path("the library folder", "folder"));
    std::string dir = argc > 1 ? std::string(argv[1]) + "/" : library_dir(argv[0]);
    const char* const names[] = {"libbitmodel.so", "libbitforge.so", "libframewright.so"};
    std::vector<void*> handles;
    for (const char* name : names) {
        std::string path = dir + name;
        if (is_bitforge(name)) host_events_enable(true);
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            return 1;
        }
        if (is_bitforge(name)) print_events("Start-up of libbitforge.so (calls into the host, in order):");
        handles.push_back(h);
    }

    std::printf("\nModule tags registered at load:\n");
    for (const auto& tag : mem_registered_tags()) std::printf("  %s\n", tag.c_str());

    std::printf("\nMemory namespaces:\n");
    std::printf("  %-5s %-14s %-4s %s\n", "value", "enumerator", "dims", "display name");
    for (int v = 0; v <= IASMMDB::MAX_NSPACE; ++v) {
        auto name = enum_name(static_cast<IASMMDB::NSPACE_TYPE>(v));
        std::string dims = v < kNspaceCount ? std::to_string(nspace_dimension(v)) : "-";
        std::printf("  %-5d %-14.*s %-4s %s\n", v, static_cast<int>(name.size()), name.data(), dims.c_str(),
                    nspace_display_name(v).c_str());
    }

    for (std::size_t i = handles.size(); i-- > 0;) {
        if (is_bitforge(names[i])) host_events_enable(true);
        dlclose(handles[i]);
        if (is_bitforge(names[i])) print_events("\nUnload of libbitforge.so (calls into the host, in order):");
    }
    return tool_finish(tool, 0);
}
