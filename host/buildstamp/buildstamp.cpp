/*
 * Answers version, product name and patch queries from one process-wide record that setters can
 * overwrite. Getters and setters take the same mutex and exchange copies, so a caller never holds
 * a reference into the shared record. Empty texts are stored as they are and replaced by the
 * built-in defaults only when read.
 */
#include "buildstamp/buildstamp.h"

#include <mutex>

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr const char* kFullVersion = "1.0.0 Build 100 12/13/2026 SC Pro Edition";
constexpr const char* kProductName = "Fenwyx Solis";

struct STATE {
    std::mutex mutex;
    std::string full_version;  // empty: the default
    std::string product_name;  // empty: the default
    std::vector<std::string> patches;
};

// Built on first use, so a call made during another file's static initialization still finds a
// constructed mutex.
STATE& state()
{
    static STATE s;
    return s;
}

}  // namespace

std::string ver_get_full_version(bool full)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!full) {
        // With "2.1.0 Build 7" set, the cut at the first space gives "2.1.0"; a text without a
        // space comes back whole.
        if (state().full_version.empty()) return kVersion;
        // The version number is the first word of the full text.
        return state().full_version.substr(0, state().full_version.find(' '));
    }
    return state().full_version.empty() ? kFullVersion : state().full_version;
}

std::string ver_get_tolvane_product_name()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().product_name.empty() ? kProductName : state().product_name;
}

std::vector<std::string> ver_get_installed_patches()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().patches;
}

void ver_set_full_version(const std::string& full_version)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().full_version = full_version;
}

void ver_set_tolvane_product_name(const std::string& product_name)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().product_name = product_name;
}

void ver_set_installed_patches(const std::vector<std::string>& patches)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().patches = patches;
}
