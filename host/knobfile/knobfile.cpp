/*
 * Keeps one process-wide table of knob names and text values behind a mutex, and fills it from an
 * INI file. The typed readers go through lookup, which copies the text out under the lock, so
 * trimming and number parsing run with the lock released. Loading first parses the whole file into
 * a local list and then stores it through cfg_set_value, so a file with a bad line leaves the
 * table as it was.
 */
#include "knobfile/knobfile.h"

#include "pathworks/pathworks.h"

#include "heapwatch/heapwatch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace {
// The mutex and the table are function-local statics, built on first use, so another file's static
// initialiser can already read or set knobs.
std::mutex& knob_mutex()
{
    static std::mutex m;
    return m;
}
// The caller holds knob_mutex for as long as it uses the returned reference or an iterator into
// it.
std::map<std::string, std::string>& knobs()
{
    static std::map<std::string, std::string> k;
    return k;
}
// A null name becomes the empty key, so it shares one entry with "".
std::string key_of(const char* name) { return stl_tolower(name ? name : ""); }

// On a miss `value` keeps what it held.
bool lookup(const char* name, std::string& value)
{
    std::lock_guard<std::mutex> lock(knob_mutex());
    auto it = knobs().find(key_of(name));
    if (it == knobs().end()) return false;
    value = it->second;
    return true;
}

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    // With " a b " b is 1 and e is 3, so three characters from index 1 give "a b"; inner blanks
    // stay.
    return s.substr(b, e - b + 1);
}
}  // namespace

bool cfg_is_on(const char* name, bool default_value)
{
    std::string v;
    if (!lookup(name, v)) return default_value;
    v = stl_tolower(trim(v));
    if (v == "on" || v == "true" || v == "yes" || v == "1") return true;
    if (v == "off" || v == "false" || v == "no" || v == "0") return false;
    return default_value;
}

int cfg_get_int_value(const char* name, int default_value)
{
    std::string v;
    if (!lookup(name, v)) return default_value;
    v = trim(v);
    if (v.empty()) return default_value;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good value.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 0);
    // Rejects overflow, text with no digits, and trailing text such as "12 px". The int range
    // needs its own test because long long is wider: 3000000000 parses but gives the default.
    if (errno != 0 || end == v.c_str() || *end != '\0' || n < INT_MIN || n > INT_MAX)
        return default_value;
    return static_cast<int>(n);
}

std::string cfg_get_value(const char* name, const char* default_value)
{
    std::string v;
    if (!lookup(name, v)) return default_value ? default_value : "";
    return v;
}

// A knob set to empty text counts as having a value.
bool cfg_has_value(const char* name)
{
    std::string v;
    return lookup(name, v);
}

void cfg_set_value(const char* name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(knob_mutex());
    knobs()[key_of(name)] = value;
}

void cfg_clear_value(const char* name)
{
    std::lock_guard<std::mutex> lock(knob_mutex());
    knobs().erase(key_of(name));
}

void cfg_clear_all()
{
    std::lock_guard<std::mutex> lock(knob_mutex());
    knobs().clear();
}

namespace {

// The text of the knob file at `path`, read only when it is a regular file
// of at most kCfgIniMaxBytes (a link is followed). False, with the reason
// naming the file, otherwise: a device, pipe or oversized file is refused
// unread, and a file that grows past the bound while it is read is refused
// once the bound is passed.
bool read_knob_file(const std::string& path, std::string& text, std::string* error)
{
    const auto refuse = [&](const std::string& reason) {
        if (error) *error = path + ": " + reason;
        return false;
    };
    const std::string too_large = "the knob file is larger than " + std::to_string(kCfgIniMaxBytes) + " bytes";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // exists is also false when the status query itself failed, so ec supplies the reason when it
    // holds one.
    if (!std::filesystem::exists(status))
        return refuse("cannot open knob file (" + (ec ? ec.message() : std::string("No such file or directory")) + ")");
    if (!std::filesystem::is_regular_file(status)) return refuse("not a regular file; knobs are read from one");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kCfgIniMaxBytes) return refuse(too_large);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int cause = errno;
        return refuse("cannot open knob file" + (cause != 0 ? " (" + std::string(std::strerror(cause)) + ")" : ""));
    }
    char buffer[4096];
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test: a
    // 5000-byte file arrives as 4096 and then 904.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kCfgIniMaxBytes) return refuse(too_large);
    }
    if (in.bad()) return refuse("cannot be read");
    return true;
}

}  // namespace

bool cfg_load_ini_file(const std::string& path, std::string* error)
{
    if (const std::string reason = fio_folder_refusal(path); !reason.empty()) {
        if (error) *error = reason;
        return false;
    }
    std::string text;
    if (!read_knob_file(path, text, error)) return false;
    std::istringstream in(text);
    std::vector<std::pair<std::string, std::string>> pending;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[') {
            // A lone "[" is both front and back, so it fails here; so does "[a] ; note", which
            // does not end in "]".
            if (t.back() != ']') {
                if (error) *error = path + ":" + std::to_string(number) + ": unterminated section header";
                return false;
            }
            continue;
        }
        // The first "=" splits the line: "a = b=c" sets a to "b=c", and "a =" sets it to empty
        // text.
        auto eq = t.find('=');
        std::string name = eq == std::string::npos ? std::string() : trim(t.substr(0, eq));
        if (name.empty()) {
            if (error) *error = path + ":" + std::to_string(number) + ": expected 'name = value'";
            return false;
        }
        pending.emplace_back(name, trim(t.substr(eq + 1)));
    }
    // File order is kept, so of two lines with the same name the later value stays.
    for (auto& [name, value] : pending) cfg_set_value(name.c_str(), value);
    return true;
}
