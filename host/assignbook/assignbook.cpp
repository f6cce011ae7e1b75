/*
 * Holds one process-wide table of assignment values and the revision lock that goes with it. Two
 * locks are kept apart: callers take the shared revision lock through read_lock and read_unlock,
 * while a separate mutex is held inside each access to the value map. Reading a value therefore
 * neither takes nor checks the revision lock. acf_load_file parses the whole text into a pending
 * list first and then stores it through acf_set_value.
 */
#include "assignbook/assignbook.h"

#include "pathworks/pathworks.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <utility>
#include <vector>

// The manager's constructor is private and this struct is its friend, so the single instance is
// made here on first use.
struct ACF_ACCESS {
    static ACF_MANAGER& manager()
    {
        static ACF_MANAGER m;
        return m;
    }
};

namespace {
struct STATE {
    std::shared_mutex revision;
    // A shared_mutex cannot be asked whether it is held, so the holders are counted beside it.
    std::atomic<int> readers{0};
    std::atomic<int> lock_calls{0};
    std::atomic<bool> available{true};
    std::mutex values_mutex;
    std::map<int, std::string> values;
};
STATE& state()
{
    static STATE s;
    return s;
}

const std::map<std::string, int>& names()
{
    static const std::map<std::string, int> n = {{"ACR_CONFIGURATION_FILE", 101}};
    return n;
}

// Assignments whose value is a file path.
bool is_path_assignment(int id) { return id == 101; }

std::string trim(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

ACF_MANAGER* ACF_MANAGER::get_acf_manager()
{
    // Availability gates this pointer alone; the stored values stay readable while it is null.
    return state().available.load() ? &ACF_ACCESS::manager() : nullptr;
}

bool ACF_MANAGER::is_read_locked() const { return state().readers.load() > 0; }

void read_lock(ACF_MANAGER*, int)
{
    // The count rises after the lock is taken and falls before it is released, so a nonzero count
    // means that some thread holds the lock.
    state().revision.lock_shared();
    state().readers.fetch_add(1);
    state().lock_calls.fetch_add(1);
}

int acf_read_lock_count() { return state().lock_calls.load(); }

void read_unlock(ACF_MANAGER*)
{
    state().readers.fetch_sub(1);
    state().revision.unlock_shared();
}

std::string acf_get_value(int id, const char* default_value)
{
    std::lock_guard<std::mutex> lock(state().values_mutex);
    auto it = state().values.find(id);
    if (it == state().values.end()) return default_value ? default_value : "";
    return it->second;
}

void acf_set_manager_available(bool available) { state().available.store(available); }

void acf_set_value(int id, const std::string& value)
{
    std::lock_guard<std::mutex> lock(state().values_mutex);
    state().values[id] = value;
}

void acf_clear_values()
{
    std::lock_guard<std::mutex> lock(state().values_mutex);
    state().values.clear();
}

int acf_id_of_name(const std::string& name)
{
    auto it = names().find(name);
    return it == names().end() ? -1 : it->second;
}

bool acf_load_file(const std::string& path, std::string* error)
{
    // Only a regular file within the bound is read: a device or pipe given
    // for it is refused by name, never read without end.
    std::string text;
    std::string reason;
    if (!fio_read_input_file(path, kAcfMaxFileBytes, text, reason)) {
        // errno is copied before the message is built, as the string work may change it.
        const int cause = errno;
        if (error) *error = reason.empty() ? path + ": cannot open assignments file (" + std::strerror(cause) + ")" : reason;
        return false;
    }
    std::istringstream in(text);
    std::vector<std::pair<int, std::string>> pending;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        auto eq = t.find('=');
        std::string key = eq == std::string::npos ? std::string() : trim(t.substr(0, eq));
        int id = -1;
        // Nine digits at most, so the largest key, 999999999, fits an int. A number is not looked
        // up in the names: "7 = x" sets assignment 7.
        if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos && key.size() < 10)
            id = std::atoi(key.c_str());
        else if (!key.empty())
            id = acf_id_of_name(key);
        if (id < 0) {
            if (error) *error = path + ":" + std::to_string(number) + ": expected 'ASSIGNMENT = value' with a known assignment";
            return false;
        }
        // A line without '=' has an empty key and was refused above, so eq is valid here. The
        // first '=' splits: "101 = a=b" has the value "a=b".
        std::string value = trim(t.substr(eq + 1));
        // A relative path is taken from the assignments file's folder.
        if (is_path_assignment(id) && !value.empty() && value[0] != '/')
            value = fio_get_unc_full_path(FIO_PATH(path).full_directory() + value);
        pending.emplace_back(id, std::move(value));
    }
    // Applied in file order, so the later of two lines for one id wins.
    for (auto& [id, value] : pending) acf_set_value(id, value);
    return true;
}
