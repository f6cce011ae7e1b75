#include "internpool/internpool.h"

#include "hostevents/hostevents.h"
#include "noticeboard/noticeboard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// One interned symbol. The symbols of one text, one per namespace that
// interned it, share the text's bytes and form a ring through `next`.
struct ENTRY {
    const char* text = nullptr;  // NUL-terminated, in the pool's text blocks
    std::uint32_t size = 0;
    VSYM_NAMESPACE ns = 0;
    std::atomic<std::uint32_t> next{0};
};

// Entries live in fixed-size chunks that never move, so a symbol's text can
// be read without a lock once its id has been handed out.
constexpr std::uint32_t kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kMaxChunks = 1u << 16;

// The texts, packed in large blocks that never move; freed with the pool,
// a block at a time.
class TEXTS {
public:
    const char* add(std::string_view text)
    {
        const std::size_t need = text.size() + 1;
        if (m_left < need) {
            const std::size_t size = std::max(kBlock, need);
            m_blocks.emplace_back(new char[size]);
            m_next = m_blocks.back().get();
            m_left = size;
        }
        char* at = m_next;
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        m_next += need;
        m_left -= need;
        return at;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

std::uint32_t hash_of(std::string_view text)
{
    const std::uint64_t h = std::hash<std::string_view>()(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

struct POOL {
    std::shared_mutex mutex;
    std::array<std::atomic<ENTRY*>, kMaxChunks> chunks{};
    std::uint32_t count = 1;  // id 0 is the null symbol
    TEXTS texts;
    // The texts: an open-addressing table of (hash << 32 | id) slots, 0
    // empty, where id is the first symbol interned with the text (any
    // namespace); the text's other symbols are on its ring.
    std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(1024, 0);
    std::size_t filled = 0;
    std::unordered_map<std::string, VSYM_NAMESPACE> namespaces;
    // Per namespace id its name; the texts never move (a deque of strings).
    std::deque<std::string> names;

    POOL()
    {
        namespaces.emplace("BCM", VSYM_BCM_NAMESPACE);
        names.emplace_back("");
        names.emplace_back("BCM");
    }
    ~POOL()
    {
        for (auto& c : chunks) delete[] c.load();
    }

    ENTRY* entry(std::uint32_t id) const
    {
        ENTRY* chunk = chunks[id >> kChunkBits].load(std::memory_order_acquire);
        return chunk ? &chunk[id & (kChunkSize - 1)] : nullptr;
    }

    // The first symbol of a text; 0 when the text was never interned.
    // Under the lock, shared or not.
    std::uint32_t find_text(std::string_view text, std::uint32_t hash) const
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots[i];
            if (slot == 0) return 0;
            if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
            const auto id = static_cast<std::uint32_t>(slot);
            const ENTRY* e = entry(id);
            if (e->size == text.size() && std::memcmp(e->text, text.data(), text.size()) == 0) return id;
        }
    }

    // The symbol of namespace `ns` on the ring of `id`; 0 when none.
    std::uint32_t on_ring(std::uint32_t id, VSYM_NAMESPACE ns) const
    {
        std::uint32_t at = id;
        do {
            const ENTRY* e = entry(at);
            if (!e) return 0;
            if (e->ns == ns) return at;
            at = e->next.load(std::memory_order_acquire);
        } while (at != id && at != 0);
        return 0;
    }

    // Under the unique lock: a new entry (null when the pool is full).
    ENTRY* add_entry(std::uint32_t& id)
    {
        id = count;
        const std::uint32_t chunk = id >> kChunkBits;
        if (chunk >= kMaxChunks) return nullptr;
        if (!chunks[chunk].load(std::memory_order_relaxed))
            chunks[chunk].store(new ENTRY[kChunkSize], std::memory_order_release);
        ++count;
        return &chunks[chunk].load(std::memory_order_relaxed)[id & (kChunkSize - 1)];
    }

    // Under the unique lock: records a new text's first symbol.
    void add_text(std::uint32_t id, std::uint32_t hash)
    {
        if (2 * (filled + 1) > slots.size()) {
            std::vector<std::uint64_t> grown(2 * slots.size(), 0);
            const std::size_t mask = grown.size() - 1;
            for (const std::uint64_t slot : slots) {
                if (slot == 0) continue;
                std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
                while (grown[i] != 0) i = (i + 1) & mask;
                grown[i] = slot;
            }
            slots.swap(grown);
        }
        const std::size_t mask = slots.size() - 1;
        std::size_t i = hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = std::uint64_t{hash} << 32 | id;
        ++filled;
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
    auto id = static_cast<VSYM_NAMESPACE>(p.names.size());
    p.namespaces.emplace(n, id);
    p.names.push_back(n);
    return id;
}

VSYM VSYM::use(const char* text) { return use(t_current, text ? text : ""); }

VSYM VSYM::find(VSYM_NAMESPACE ns, std::string_view text)
{
    POOL& p = pool();
    const std::uint32_t hash = hash_of(text);
    std::shared_lock<std::shared_mutex> lock(p.mutex);
    if (ns == 0 || ns >= p.names.size()) return VSYM();
    const std::uint32_t first = p.find_text(text, hash);
    return first == 0 ? VSYM() : VSYM(p.on_ring(first, ns));
}

VSYM VSYM::in_namespace(VSYM_NAMESPACE ns) const
{
    return m_id == 0 ? VSYM() : VSYM(pool().on_ring(m_id, ns));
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
    // (A text too long for an entry is no symbol, like one past the pool's
    // last chunk.)
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return VSYM();
    POOL& p = pool();
    const std::uint32_t hash = hash_of(text);
    std::uint32_t first = 0;
    {
        std::shared_lock<std::shared_mutex> lock(p.mutex);
        if (ns == 0 || ns >= p.names.size()) return VSYM();
        first = p.find_text(text, hash);
        if (first != 0) {
            const std::uint32_t found = p.on_ring(first, ns);
            if (found != 0) return VSYM(found);
        }
    }
    std::unique_lock<std::shared_mutex> lock(p.mutex);
    first = p.find_text(text, hash);
    if (first != 0) {
        const std::uint32_t found = p.on_ring(first, ns);
        if (found != 0) return VSYM(found);
    }
    std::uint32_t id = 0;
    ENTRY* e = p.add_entry(id);
    if (!e) return VSYM();
    e->ns = ns;
    if (first != 0) {
        // Another namespace's symbol of the text: share its bytes and join
        // its ring (readers walk the ring without the lock).
        ENTRY& head = *p.entry(first);
        e->text = head.text;
        e->size = head.size;
        e->next.store(head.next.load(std::memory_order_relaxed), std::memory_order_relaxed);
        head.next.store(id, std::memory_order_release);
    } else {
        e->text = p.texts.add(text);
        e->size = static_cast<std::uint32_t>(text.size());
        e->next.store(id, std::memory_order_relaxed);
        p.add_text(id, hash);
    }
    return VSYM(id);
}

const char* VSYM::cname() const
{
    if (m_id == 0) return "";
    const ENTRY* e = pool().entry(m_id);
    return e && e->text ? e->text : "";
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
