// The device database's catalogue and the part manager.
#include "partcatalog/partcatalog.h"

#include "basekit/basekit.h"
#include "heapwatch/heapwatch.h"
#include "partcatalog/catalog_impl.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "partcatalog/partcatalog.pb.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

namespace partcatalog {

namespace {

// Loads the device-database catalogue from its text file and answers queries about families,
// devices and parts from it. catalog() compares the current root with the one last loaded and,
// when they differ or a reload was requested, calls load(), which runs parse() and turns a thrown
// LOAD_ERROR into an empty catalogue holding the error text. parse() reads families, then devices,
// then parts, because each kind refers by name to entries already indexed. The queries look values
// up in the catalogue they are given and answer with a none value, an empty string or false when
// nothing matches.
class COLLECTOR final : public google::protobuf::io::ErrorCollector {
public:
    explicit COLLECTOR(const std::string& file) : m_file(file) {}
    void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override
    {
        if (m_first.empty())
            m_first = m_file + ":" + std::to_string(line + 1) + ": " + msg_input_excerpt(message, 200) +
                      " (column " +
                      std::to_string(column + 1) + ")";
    }
    std::string m_file;
    std::string m_first;
};

// Carries a message from fail() up to load(), which catches it.
struct LOAD_ERROR {
    std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw LOAD_ERROR{text}; }

std::unique_ptr<CATALOG> parse(const std::string& root);

// A malformed catalogue is an empty one with its error.
std::unique_ptr<CATALOG> load(const std::string& root)
{
    try {
        return parse(root);
    } catch (const LOAD_ERROR& e) {
        // Starts from a new catalogue, since the partly filled one was destroyed when parse() was
        // left. No query can see half of a malformed file.
        auto c = std::make_unique<CATALOG>();
        c->error = e.text;
        std::cerr << "Error: device catalogue: " << e.text << std::endl;
        return c;
    }
}

std::unique_ptr<CATALOG> parse(const std::string& root)
{
    auto c = std::make_unique<CATALOG>();
    std::string path = root + "/partcatalog.txtpb";
    if (!root.empty()) {
        // With an empty root the path would point at the top of the file system, so the check is
        // skipped and the empty catalogue is returned below.
        if (const std::string refusal = fio_input_refusal(path); !refusal.empty()) fail(refusal);
    }
    std::ifstream in(path, std::ios::binary);
    // No root or a file that cannot be opened is not an error: the catalogue is empty and its
    // error text stays "".
    if (root.empty() || !in) return c;
    std::stringstream ss;
    ss << in.rdbuf();
    hostdb::DeviceCatalog m;
    google::protobuf::TextFormat::Parser parser;
    COLLECTOR collector(path);
    google::protobuf::TextFormat::ParseInfoTree tree;
    parser.RecordErrorsTo(&collector);
    parser.WriteLocationsTo(&tree);
    if (!parser.ParseFromString(ss.str(), &m)) fail(collector.m_first.empty() ? path + ":0: malformed" : collector.m_first);
    auto line = [&](const char* field, int i) {
        auto loc = tree.GetLocation(hostdb::DeviceCatalog::descriptor()->FindFieldByName(field), i);
        return path + ":" + std::to_string(loc.line + 1) + ": ";
    };
    for (int i = 0; i < m.family_size(); ++i) {
        const auto& f = m.family(i);
        // Missing names are derived from the family's name: "Varlo" gets the debug name "VARLO"
        // and the node directory "varlo".
        FAMILY x{f.name(), f.debug_name().empty() ? stl_toupper(f.name()) : f.debug_name(),
                 f.node_dir().empty() ? stl_tolower(f.name()) : f.node_dir(), f.value()};
        // Value 0 is refused because it stands for no family in the enumeration and for "not
        // found" in name lookups. The entry is compared with the earlier ones before it is added
        // itself.
        if (x.value <= 0 || c->family_by_value.count(x.value) || c->family_by_name.count(stl_toupper(x.name)))
            fail(line("family", i) + "family " + msg_input_excerpt(f.name()) +
                 ": value missing or name/value given twice");
        // The index is taken before push_back, so the first family gets 0. Moving the push_back up
        // would make every index one too high.
        c->family_by_value[x.value] = c->families.size();
        c->family_by_name[stl_toupper(x.name)] = x.value;
        // Both names lead to the same value. When the debug name was derived, the key is the same
        // as above and nothing changes.
        c->family_by_name[stl_toupper(x.debug_name)] = x.value;
        c->families.push_back(x);
    }
    for (int i = 0; i < m.device_size(); ++i) {
        const auto& d = m.device(i);
        DEVICE x{d.name(), d.user_name().empty() ? d.name() : d.user_name(), d.value(), 0, 0};
        // The reference may use the family's user or debug name in any letter case, as both are
        // indexed in upper case.
        auto fam = c->family_by_name.find(stl_toupper(d.family()));
        if (fam == c->family_by_name.end())
            fail(line("device", i) + "device " + msg_input_excerpt(d.name()) + ": unknown family " +
                 msg_input_excerpt(d.family()));
        x.family = fam->second;
        // 1 and 1344 are accepted, 0 and 1345 are not.
        if (x.value <= 0 || x.value > 1344 || c->device_by_value.count(x.value) || c->device_by_name.count(stl_toupper(x.name)))
            fail(line("device", i) + "device " + msg_input_excerpt(d.name()) +
                 ": value outside 1..1344 or name/value given twice");
        if (!d.base_device().empty()) {
            // The device itself is not indexed yet, so a base can only be an earlier entry. That
            // rules out a device based on itself and cycles of bases.
            auto b = c->device_by_name.find(stl_toupper(d.base_device()));
            if (b == c->device_by_name.end())
                fail(line("device", i) + "device " + msg_input_excerpt(d.name()) + ": unknown base device " +
                     msg_input_excerpt(d.base_device()) +
                     " (base devices come first)");
            x.base = b->second;
        }
        c->device_by_value[x.value] = c->devices.size();
        c->device_by_name[stl_toupper(x.name)] = x.value;
        c->device_by_name[stl_toupper(x.user_name)] = x.value;
        c->devices.push_back(x);
    }
    for (int i = 0; i < m.part_size(); ++i) {
        const auto& p = m.part(i);
        // Unlike a family's, a part's missing debug name is its name unchanged, not upper-cased.
        PART x{p.name(), p.debug_name().empty() ? p.name() : p.debug_name(), p.value(), 0, {}, {}};
        auto dev = c->device_by_name.find(stl_toupper(p.device()));
        if (dev == c->device_by_name.end())
            fail(line("part", i) + "part " + msg_input_excerpt(p.name()) + ": unknown device " +
                 msg_input_excerpt(p.device()));
        x.device = dev->second;
        if (x.value <= 0 || c->part_by_value.count(x.value) || c->part_by_name.count(stl_toupper(x.name)))
            fail(line("part", i) + "part " + msg_input_excerpt(p.name()) + ": value missing or name/value given twice");
        x.traits.assign(p.trait().begin(), p.trait().end());
        // When a location is given twice, the later entry wins.
        for (const auto& dr : p.druvel()) x.druvels[dr.location()] = dr.type();
        c->part_by_value[x.value] = c->parts.size();
        c->part_by_name[stl_toupper(x.name)] = x.value;
        c->part_by_name[stl_toupper(x.debug_name)] = x.value;
        c->parts.push_back(x);
    }
    return c;
}

// The mutex guards all the other fields. While `loaded` is true, `root` is the root that the last
// element of `all` was read from.
struct STATE {
    std::mutex mutex;
    std::string root;
    bool loaded = false;
    std::vector<std::unique_ptr<CATALOG>> all;  // earlier catalogues stay valid
};

STATE& state()
{
    // Created on first use and never deleted, so it can still be used by code that runs while
    // static objects are destroyed at exit.
    static STATE* s = new STATE;
    return *s;
}

}  // namespace

const FAMILY* CATALOG::family(std::int32_t v) const
{
    auto it = family_by_value.find(v);
    // The map holds positions in the vector. The pointer remains good after a reload, because a
    // loaded catalogue is neither changed nor freed.
    return it == family_by_value.end() ? nullptr : &families[it->second];
}
const DEVICE* CATALOG::device(std::int32_t v) const
{
    auto it = device_by_value.find(v);
    return it == device_by_value.end() ? nullptr : &devices[it->second];
}
const PART* CATALOG::part(std::int32_t v) const
{
    auto it = part_by_value.find(v);
    return it == part_by_value.end() ? nullptr : &parts[it->second];
}

const CATALOG& catalog()
{
    STATE& s = state();
    // The lock is held during the load too, so threads that arrive together read the file once.
    // The result is used after the lock is released, which works because old catalogues are kept.
    std::lock_guard<std::mutex> g(s.mutex);
    std::string root = gen_get_device_db_fullpath();
    // A failed load also counts as loaded: its error stays until the root changes or reload() is
    // called, and the file is not read again on each query.
    if (!s.loaded || root != s.root) {
        s.all.push_back(load(root));
        s.root = root;
        s.loaded = true;
    }
    return *s.all.back();
}

}  // namespace partcatalog

using partcatalog::catalog;

std::vector<DEV_PART_ENUM> DEV_PART_MANAGER::filter_part_list(const std::vector<DEV_FAMILY_ENUM>& families,
                                                              const std::vector<DEV_DEVICE_ENUM>& devices,
                                                              const std::vector<std::string>& part_names,
                                                              bool include_generic, bool)
{
    // Parts and devices come from this one reference, so they match each other even if another
    // thread reloads meanwhile.
    const auto& c = catalog();
    std::vector<DEV_PART_ENUM> out;
    // The generic part is added without being tested against the filters.
    if (include_generic) out.push_back(DEV_PART_GENERIC);
    for (const auto& p : c.parts) {
        const auto* d = c.device(p.device);
        if (!devices.empty() && std::find(devices.begin(), devices.end(), p.device) == devices.end()) continue;
        // A part has to pass every filter that is not empty, while one match within a filter is
        // enough.
        if (!families.empty() && (d == nullptr || std::find(families.begin(), families.end(), d->family) == families.end()))
            continue;
        if (!part_names.empty()) {
            bool hit = false;
            // The name "vx100-f25a1" finds a part named "VX100-F25A1"; the debug name is accepted
            // as well.
            for (const auto& n : part_names)
                hit = hit || stl_toupper(n) == stl_toupper(p.name) || stl_toupper(n) == stl_toupper(p.debug_name);
            if (!hit) continue;
        }
        out.push_back(static_cast<DEV_PART_ENUM>(p.value));
    }
    return out;
}

DEV_DEVICE_ENUM DEV_PART_MANAGER::get_device_of(DEV_PART_ENUM part)
{
    const auto* p = catalog().part(part);
    // The generic part takes the null branch, since parse() admits no part with value 0.
    return p ? static_cast<DEV_DEVICE_ENUM>(p->device) : DEV_DEVICE_NONE;
}

DEV_FAMILY_ENUM DEV_PART_MANAGER::get_family_of(DEV_DEVICE_ENUM device)
{
    const auto* d = catalog().device(device);
    return d ? static_cast<DEV_FAMILY_ENUM>(d->family) : DEV_FAMILY_NONE;
}

// An unknown part becomes DEV_DEVICE_NONE, which no catalogue holds, so the second lookup gives
// DEV_FAMILY_NONE.
DEV_FAMILY_ENUM DEV_PART_MANAGER::get_family_of(DEV_PART_ENUM part) { return get_family_of(get_device_of(part)); }

DEV_DEVICE_ENUM DEV_PART_MANAGER::get_base_device_of(DEV_DEVICE_ENUM device)
{
    const auto* d = catalog().device(device);
    // Goes one step only: if A is based on B and B on C, the answer for A is B.
    return (d && d->base) ? static_cast<DEV_DEVICE_ENUM>(d->base) : device;
}

bool DEV_PART_MANAGER::has_base_device(DEV_DEVICE_ENUM device)
{
    const auto* d = catalog().device(device);
    return d && d->base;
}

bool DEV_PART_MANAGER::test_part_trait_of(DEV_PART_ENUM part, DEV_PART_TRAIT_ENUM trait)
{
    const auto* p = catalog().part(part);
    return p && std::find(p->traits.begin(), p->traits.end(), static_cast<std::int32_t>(trait)) != p->traits.end();
}

std::string DEV_PART_MANAGER::get_druvel_type(DEV_PART_ENUM part, const char* location)
{
    const auto* p = catalog().part(part);
    // The null test has to come before find(), which would build a std::string from the pointer.
    if (p == nullptr || location == nullptr) return "";
    auto it = p->druvels.find(location);
    return it == p->druvels.end() ? "" : it->second;
}

std::vector<DEV_DEVICE_ENUM> DEV_PART_MANAGER::get_devices()
{
    std::vector<DEV_DEVICE_ENUM> out;
    for (const auto& d : catalog().devices) out.push_back(static_cast<DEV_DEVICE_ENUM>(d.value));
    return out;
}

std::vector<DEV_FAMILY_ENUM> DEV_PART_MANAGER::get_families()
{
    std::vector<DEV_FAMILY_ENUM> out;
    for (const auto& f : catalog().families) out.push_back(static_cast<DEV_FAMILY_ENUM>(f.value));
    return out;
}

void DEV_PART_MANAGER::reload()
{
    auto& s = partcatalog::state();
    {
        // The lock ends with this block. catalog() takes the same non-recursive mutex, so calling
        // it with the lock held would deadlock.
        std::lock_guard<std::mutex> g(s.mutex);
        s.loaded = false;
    }
    catalog();
}

std::string DEV_PART_MANAGER::get_load_error() { return catalog().error; }

std::string DEV_PATH::device_level_directory(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device)
{
    const auto& c = catalog();
    const auto* f = c.family(family);
    const auto* d = c.device(device);
    if (f == nullptr || d == nullptr) return "";
    // With the node directory "14nm" and the device "VX100" this gives "<root>/14nm/vx100/".
    return gen_get_device_db_fullpath() + "/" + f->node_dir + "/" + stl_tolower(d->name) + "/";
}

bool DEV_PATH::build_device_level_file_path(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device,
                                            const std::string& file_name, FIO_PATH& path, bool)
{
    std::string dir = device_level_directory(family, device);
    if (dir.empty()) return false;
    // The directory already ends in '/'. Whether the file exists is not checked here.
    path = FIO_PATH(dir + file_name);
    return true;
}

// m_family is computed from m_device, which relies on m_device being declared before m_family in
// the class. The values are fixed here, so a later reload does not change them.
DEV_BASIC_INFO::DEV_BASIC_INFO(DEV_PART_ENUM part)
    : m_part(part), m_device(DEV_PART_MANAGER::get_device_of(part)), m_family(DEV_PART_MANAGER::get_family_of(m_device))
{
}
