#include "internpool/internpool.h"

#include "hostevents/hostevents.h"
#include "noticeboard/noticeboard.h"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct ENTRY {
    std::string text;
    VSYM_NAMESPACE ns = 0;
};

struct HASH {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// Entries live in fixed-size chunks that never move, so a symbol's text can
// be read without a lock once its id has been handed out.
constexpr std::uint32_t kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kMaxChunks = 1u << 16;

struct POOL {
    std::shared_mutex mutex;
    std::array<std::atomic<ENTRY*>, kMaxChunks> chunks{};
    std::uint32_t count = 1;  // id 0 is the null symbol
    // Per namespace: text -> id; the keys view the entries' texts.
    std::vector<std::unordered_map<std::string_view, std::uint32_t, HASH, std::equal_to<>>> maps;
    std::unordered_map<std::string, VSYM_NAMESPACE> namespaces;
    // Per namespace id its name; the texts never move (a deque of strings).
    std::deque<std::string> names;

    POOL()
    {
        maps.resize(2);  // 0 unused, 1 "BCM"
        namespaces.emplace("BCM", VSYM_BCM_NAMESPACE);
        names.emplace_back("");
        names.emplace_back("BCM");
    }
    ~POOL()
    {
        for (auto& c : chunks) delete[] c.load();
    }

    const ENTRY* entry(std::uint32_t id) const
    {
        const ENTRY* chunk = chunks[id >> kChunkBits].load(std::memory_order_acquire);
        return chunk ? &chunk[id & (kChunkSize - 1)] : nullptr;
    }
};

POOL& pool()
{
    static POOL p;
    return p;
}

thread_local VSYM_NAMESPACE t_current = VSYM_BCM_NAMESPACE;

}  // namespace

VSYM_NAMESPACE VSYM::use_namespace(const char* name)
{
    std::string n = name ? name : "";
    POOL& p = pool();
    {
        std::shared_lock<std::shared_mutex> lock(p.mutex);
        auto it = p.namespaces.find(n);
        if (it != p.namespaces.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> lock(p.mutex);
    auto it = p.namespaces.find(n);
    if (it != p.namespaces.end()) return it->second;
    auto id = static_cast<VSYM_NAMESPACE>(p.maps.size());
    p.maps.emplace_back();
    p.namespaces.emplace(n, id);
    p.names.push_back(n);
    return id;
}

VSYM VSYM::use(const char* text) { return use(t_current, text ? text : ""); }

VSYM VSYM::find(VSYM_NAMESPACE ns, std::string_view text)
{
    POOL& p = pool();
    std::shared_lock<std::shared_mutex> lock(p.mutex);
    if (ns >= p.maps.size()) return VSYM();
    auto it = p.maps[ns].find(text);
    return it == p.maps[ns].end() ? VSYM() : VSYM(it->second);
}

const char* VSYM::namespace_name(VSYM_NAMESPACE ns)
{
    POOL& p = pool();
    std::shared_lock<std::shared_mutex> lock(p.mutex);
    return ns < p.names.size() ? p.names[ns].c_str() : "";
}

void vsym_check_namespace(const VSYM& s, VSYM_NAMESPACE ns)
{
    if (s.is_null() || s.get_namespace() == ns) return;
    std::string text = std::string("Symbol ") + s.cname() + " does not belong to namespace " + VSYM::namespace_name(ns);
    MSG_INTERNAL_ERROR::report(text.c_str(), "VSYM", __FILE__, __LINE__);
    MSG_INTERNAL_ERROR::stop();
}

VSYM VSYM::use(VSYM_NAMESPACE ns, std::string_view text)
{
    if (host_events_enabled()) {
        std::string name = namespace_name(ns);
        host_event_record("symbol " + (name.empty() ? std::to_string(ns) : name) + " " + std::string(text));
    }
    VSYM found = find(ns, text);
    if (!found.is_null()) return found;
    POOL& p = pool();
    std::unique_lock<std::shared_mutex> lock(p.mutex);
    if (ns == 0 || ns >= p.maps.size()) return VSYM();
    auto it = p.maps[ns].find(text);
    if (it != p.maps[ns].end()) return VSYM(it->second);
    std::uint32_t id = p.count;
    std::uint32_t chunk = id >> kChunkBits;
    if (chunk >= kMaxChunks) return VSYM();
    if (!p.chunks[chunk].load(std::memory_order_relaxed))
        p.chunks[chunk].store(new ENTRY[kChunkSize], std::memory_order_release);
    ENTRY& e = p.chunks[chunk].load(std::memory_order_relaxed)[id & (kChunkSize - 1)];
    e.text.assign(text.data(), text.size());
    e.ns = ns;
    ++p.count;
    p.maps[ns].emplace(std::string_view(e.text), id);
    return VSYM(id);
}

const char* VSYM::cname() const
{
    if (m_id == 0) return "";
    const ENTRY* e = pool().entry(m_id);
    return e ? e->text.c_str() : "";
}

VSYM_NAMESPACE VSYM::get_namespace() const
{
    if (m_id == 0) return 0;
    const ENTRY* e = pool().entry(m_id);
    return e ? e->ns : 0;
}

VSYM_MODIFY_NAMESPACE_SCOPE::VSYM_MODIFY_NAMESPACE_SCOPE(VSYM_NAMESPACE ns) : m_previous(t_current)
{
    t_current = ns;
}

VSYM_MODIFY_NAMESPACE_SCOPE::~VSYM_MODIFY_NAMESPACE_SCOPE() { t_current = m_previous; }
