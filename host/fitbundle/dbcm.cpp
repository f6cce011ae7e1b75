/*
 * Answers queries on a loaded chip design: intents, instances, their attribute values, the
 * instance tree, virtual sections and region settings. A nested intent is flattened into one
 * indexed attribute list, and an instance's values are then matched to those indexes once, so
 * later reads are array accesses. Instance handles and flat views point into arrays the chip
 * holds, so they depend on those arrays staying in place. A flattened instance instead takes
 * copies that can be changed. Most lookups report a miss with a null handle, a null pointer, -1 or
 * a shared empty object, while a bad attribute index throws.
 */
#include "fitbundle/dbcm.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>


// Two bit vectors take 32 of the 40 bytes, which leaves 8 for the symbol, the two flags and
// padding. A new field in DBCM_VALUE is likely to break this limit.
static_assert(sizeof(VTL_BOOL_VECTOR) == 16 && sizeof(DBCM_VALUE) <= 40, "a design holds a value per attribute");
namespace {

const std::vector<DBCM_ATTRIBUTE> kNoAttributes;

const VTL_BOOL_VECTOR& empty_bits()
{
    // Getters return references, so the empty result needs an object that outlives the call; a
    // temporary would dangle.
    static const VTL_BOOL_VECTOR empty;
    return empty;
}

// An empty path adds no slash: ("", "mode") gives "mode" and ("tx", "mode") gives "tx/mode".
std::string join_path(const std::string& path, std::string_view name)
{
    std::string out = path;
    if (!out.empty()) out += '/';
    out += name;
    return out;
}

// Appends one entry to each of the three vectors per attribute, so index h means the same
// attribute in all of them. For sub-intent "tx" with an attribute whose rtl_name is "r_mode", the
// flat rtl_name is "tx/r_mode", the leaf "r_mode" and the prefix "tx". The recursion runs after
// the intent's own attributes, which fixes the index order.
void flatten_into(const DBCM_INTENT& intent, const std::string& path, std::vector<DBCM_ATTRIBUTE>& attributes,
                  std::vector<std::string>& leaves, std::vector<std::string>& prefixes)
{
    for (const DBCM_ATTRIBUTE& a : intent.attributes) {
        DBCM_ATTRIBUTE flat = a;
        flat.name = VSYM::use(VSYM_BCM_NAMESPACE, join_path(path, a.name.cname()));
        flat.flat_name = join_path(path, a.flat_name);
        flat.rtl_name = join_path(path, a.rtl_name);
        attributes.push_back(std::move(flat));
        leaves.push_back(a.rtl_name);
        prefixes.push_back(path);
    }
    for (const DBCM_INTENT& sub : intent.subs) {
        // A sub-intent that shares the path adds no level, so its attributes can end up with the
        // same flat names as its parent's.
        std::string child = sub.shares_path ? path : join_path(path, sub.name.cname());
        flatten_into(sub, child, attributes, leaves, prefixes);
    }
}

// Holds a pointer without owning it: whoever sets the bundle keeps it alive while others may read
// it.
std::atomic<const DBCM_BUNDLE*> g_bundle{nullptr};

}  // namespace

VSYM_NAMESPACE dbcm_sym_namespace()
{
    static const VSYM_NAMESPACE ns = VSYM::use_namespace("DBCM_SYM");
    return ns;
}

// Bit i comes from the i-th character from the end: in "100", i = 2 reads the first character and
// sets bit 2. An empty text succeeds with an empty vector.
bool dbcm_parse_bits(std::string_view text, VTL_BOOL_VECTOR& bits)
{
    VTL_BOOL_VECTOR out(static_cast<std::uint32_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[text.size() - 1 - i];
        if (c != '0' && c != '1') return false;
        out.set(static_cast<std::uint32_t>(i), c == '1');
    }
    // Assigned after the whole text has passed, so a failed parse leaves the caller's vector
    // unchanged.
    bits = std::move(out);
    return true;
}

// Inverse of dbcm_parse_bits: leading zeros are kept, so the text is as long as the vector is
// wide.
std::string dbcm_bits_text(const VTL_BOOL_VECTOR& bits)
{
    std::string text(bits.size(), '0');
    for (std::uint32_t i = 0; i < bits.size(); ++i)
        if (bits.get(i)) text[bits.size() - 1 - i] = '1';
    return text;
}

// The first value with the given name decides; a later one of the same name is not looked at. An
// unknown value gives false.
bool DBCM_ATTRIBUTE::value_has_symbol(VSYM value, VSYM symbol) const
{
    for (const VALUE& v : values)
        if (v.name == value)
            return std::find(v.pr_symbols.begin(), v.pr_symbols.end(), symbol) != v.pr_symbols.end();
    return false;
}

int DBCM_FLAT_INTENT::get_attribute_index(std::string_view flat_name) const
{
    auto it = m_by_flat_name.find(std::string(flat_name));
    return it == m_by_flat_name.end() ? -1 : it->second;
}

int DBCM_FLAT_INTENT::get_attribute_index(VSYM name) const
{
    auto it = m_by_name.find(name.id());
    return it == m_by_name.end() ? -1 : it->second;
}

const std::string& DBCM_FLAT_INTENT::get_rtl_attribute_name(int h, bool with_path) const
{
    // This call also range-checks h and throws std::out_of_range, which covers the unchecked index
    // into m_rtl_leaf below.
    const DBCM_ATTRIBUTE& a = get_attribute(h);
    return with_path ? a.rtl_name : m_rtl_leaf[static_cast<std::size_t>(h)];
}

// Without `distinct` the result lines up with the attribute indexes; with it that link is lost.
// The empty path of top-level attributes counts as a prefix too.
std::vector<std::string> DBCM_FLAT_INTENT::get_rtl_prefixes(bool distinct) const
{
    if (!distinct) return m_prefix;
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& p : m_prefix)
        if (seen.insert(p).second) out.push_back(p);
    return out;
}

DBCM_FLAT_INTENT DBCM_FLATTENER::flatten(const DBCM_INTENT& intent) const
{
    DBCM_FLAT_INTENT flat;
    flat.m_block_type = intent.name;
    flatten_into(intent, std::string(), flat.m_attributes, flat.m_rtl_leaf, flat.m_prefix);
    for (std::size_t i = 0; i < flat.m_attributes.size(); ++i) {
        // emplace keeps an existing key, so when two attributes share a name, lookup by name gives
        // the lower index. The later one can still be reached by its index.
        flat.m_by_flat_name.emplace(flat.m_attributes[i].flat_name, static_cast<int>(i));
        flat.m_by_name.emplace(flat.m_attributes[i].name.id(), static_cast<int>(i));
    }
    return flat;
}

bool DBCM_RPI::get_rpi_bit(std::int64_t element) const
{
    auto it = m_bits.find(element);
    return it != m_bits.end() && it->second;
}

VSYM DBCM_INSTANCE::get_name() const { return m_data ? m_data->name : VSYM(); }
VSYM DBCM_INSTANCE::get_type() const { return m_data ? m_data->type : VSYM(); }
std::int32_t DBCM_INSTANCE::get_id() const { return m_data ? m_data->id : DBCM_TREE::INVALID; }

// Without a position table the names are scanned in file order; with one, a binary search by
// symbol id finds the entry, whose second number is the offset into this instance's values. The
// search relies on the pairs being sorted by id. The pointer refers to the chip's store, not to
// this handle.
const DBCM_VALUE* DBCM_INSTANCE::find(VSYM attribute) const
{
    if (!m_data) return nullptr;
    if (!m_data->position) {
        for (std::uint32_t i = 0; i < m_data->nvalues; ++i)
            if (m_data->order[i] == attribute) return &m_data->values[i];
        return nullptr;
    }
    const auto* first = m_data->position;
    const auto* last = first + m_data->nvalues;
    auto it = std::lower_bound(first, last, attribute.id(),
                               [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint32_t id) { return e.first < id; });
    return it == last || it->first != attribute.id() ? nullptr : &m_data->values[it->second];
}

VSYM DBCM_INSTANCE::get_symbol(VSYM attribute) const
{
    const DBCM_VALUE* v = find(attribute);
    return v && !v->is_bitvec ? v->symbol : VSYM();
}

const VTL_BOOL_VECTOR& DBCM_INSTANCE::get_bitvec(VSYM attribute) const
{
    const DBCM_VALUE* v = find(attribute);
    return v && v->is_bitvec ? v->bits : empty_bits();
}

DBCM_NAMES DBCM_INSTANCE::get_attribute_names() const
{
    return m_data ? DBCM_NAMES(m_data->order, m_data->nvalues) : DBCM_NAMES();
}

// Rounds the start up and the end down to 2 MiB, so memory beside the array is not affected. For a
// start of 0x300000 and 0x500000 bytes, first is 0x400000 and last 0x800000: two whole pages. A
// range that holds no whole page makes no call, and the result is ignored because this is a hint.
void dbcm_advise_huge_pages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The caller must append at most `count` entries to each array, and equally many to all three. One
// more could reallocate an array and leave earlier instances' pointers dangling. The returned
// reference is good until the next call, since m_chunks itself may grow; that moves the chunk
// objects but not their arrays.
DBCM_VALUE_STORE::CHUNK& DBCM_VALUE_STORE::room_for(std::size_t count)
{
    if (!m_chunks.empty()) {
        CHUNK& last = m_chunks.back();
        // Checking `values` is enough, as the other arrays reserve the same capacity and fill in
        // step. Only the last chunk is tried, so room left in earlier ones stays unused.
        if (last.values.capacity() - last.values.size() >= count) return last;
    }
    // Chunks double up to 262,144 values (10.5 MB), in huge pages where
    // they cover whole ones: a small design takes little; capacity left
    // unfilled is never touched.
    constexpr std::size_t kFirst = 1024;
    constexpr std::size_t kMost = std::size_t(1) << 18;
    const std::size_t next = m_chunks.empty() ? kFirst : std::min(kMost, 2 * m_chunks.back().values.capacity());
    // An instance larger than the planned chunk gets one of its own size, even above kMost,
    // because its values must stay contiguous. A first request for 5000 reserves 5000 rather than
    // 1024, and the next chunk is then planned at twice that capacity.
    const std::size_t capacity = std::max(next, count);
    CHUNK& c = m_chunks.emplace_back();
    c.values.reserve(capacity);
    c.order.reserve(capacity);
    c.position.reserve(capacity);
    // Advised before anything is written, so the first touch of each page can already use a huge
    // page.
    dbcm_advise_huge_pages(c.values.data(), capacity * sizeof(DBCM_VALUE));
    dbcm_advise_huge_pages(c.order.data(), capacity * sizeof(VSYM));
    dbcm_advise_huge_pages(c.position.data(), capacity * sizeof(c.position[0]));
    return c;
}

DBCM_FLATTENED_INSTANCE::DBCM_FLATTENED_INSTANCE(DBCM_FLAT_INTENT intent, const DBCM_INSTANCE& instance)
    : m_intent(std::move(intent)), m_name(instance.get_name())
{
    // Each listed name has a value, so find cannot return null here; a null instance lists no
    // names.
    for (VSYM a : instance.get_attribute_names()) m_values.emplace(a.id(), *instance.find(a));
}

// Needs both the intent and the stored value to be of the enumeration kind. A null symbol counts
// as not set, so set_symbol with a null value clears the attribute for this test.
bool DBCM_FLATTENED_INSTANCE::custom_attr_exists_and_set(VSYM attribute) const
{
    int h = m_intent.get_attribute_index(attribute);
    if (h < 0 || m_intent.get_attribute(h).kind != DBCM_ATTRIBUTE::KIND_ENUM) return false;
    auto it = m_values.find(attribute.id());
    return it != m_values.end() && !it->second.is_bitvec && !it->second.symbol.is_null();
}

// An empty vector counts as not set, whereas a vector of zero bits with a width counts as set.
bool DBCM_FLATTENED_INSTANCE::direct_attr_exists_and_set(VSYM attribute) const
{
    int h = m_intent.get_attribute_index(attribute);
    if (h < 0 || m_intent.get_attribute(h).kind != DBCM_ATTRIBUTE::KIND_BITVEC) return false;
    auto it = m_values.find(attribute.id());
    return it != m_values.end() && it->second.is_bitvec && !it->second.bits.empty();
}

VSYM DBCM_FLATTENED_INSTANCE::get_symbol(VSYM attribute) const
{
    auto it = m_values.find(attribute.id());
    return it != m_values.end() && !it->second.is_bitvec ? it->second.symbol : VSYM();
}

const VTL_BOOL_VECTOR& DBCM_FLATTENED_INSTANCE::get_bitvec(VSYM attribute) const
{
    auto it = m_values.find(attribute.id());
    return it != m_values.end() && it->second.is_bitvec ? it->second.bits : empty_bits();
}

void DBCM_FLATTENED_INSTANCE::set_symbol(VSYM attribute, VSYM value)
{
    DBCM_VALUE& v = m_values[attribute.id()];
    // Resetting the whole value first drops an earlier bit vector and mask and turns `used` back
    // on. The attribute is not checked against the intent.
    v = DBCM_VALUE();
    v.symbol = value;
}

void DBCM_FLATTENED_INSTANCE::set_bitvec(VSYM attribute, const VTL_BOOL_VECTOR& bits)
{
    DBCM_VALUE& v = m_values[attribute.id()];
    v = DBCM_VALUE();
    v.is_bitvec = true;
    v.bits = bits;
}

// Keeps the addresses of the intent and the chip, so both must outlive the view.
DBCM_FLAT_INSTANCE::DBCM_FLAT_INSTANCE(const DBCM_FLAT_INTENT& intent, const DBCM_CHIP& chip, VSYM name)
    : m_intent(&intent), m_chip(&chip)
{
    set_uid(name);
}

void DBCM_FLAT_INSTANCE::set_uid(VSYM name)
{
    set_uid(name, m_chip ? m_chip->get_instance(name) : DBCM_INSTANCE());
}

// Refills m_values for the new instance; the use-defaults flag carries over. The stored pointers
// lead into the chip's value store.
void DBCM_FLAT_INSTANCE::set_uid(VSYM name, const DBCM_INSTANCE& instance)
{
    m_name = name;
    m_instance = instance;
    const int n = m_intent ? m_intent->get_nattributes() : 0;
    m_values.assign(static_cast<std::size_t>(n), nullptr);
    // Designs list an instance's values mostly in the intent's order: the
    // walk follows the file order and looks up by name only where it differs.
    std::size_t position = 0;
    const std::vector<DBCM_ATTRIBUTE>& attributes = m_intent ? m_intent->get_attributes() : kNoAttributes;
    for (int h = 0; h < n; ++h) {
        const DBCM_ATTRIBUTE& a = attributes[static_cast<std::size_t>(h)];
        // For intent order A, B, C and file order A, C, B: A matches and moves position to 1, B is
        // found by name and leaves it there, and C matches at 1. A file entry the intent lacks
        // holds position in place, so later attributes go by name, which is slower but gives the
        // same result.
        const DBCM_VALUE* v = m_instance.find_from(a.name, position);
        // A value of the other kind does not count (the loader rejects it).
        if (v && v->is_bitvec == (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC)) m_values[static_cast<std::size_t>(h)] = v;
    }
}

const DBCM_ATTRIBUTE& DBCM_FLAT_INSTANCE::attribute(int h) const
{
    // A view of nothing throws the same exception type as a bad index, so callers handle one case.
    if (!m_intent) throw std::out_of_range("DBCM_FLAT_INSTANCE without an intent");
    return m_intent->get_attribute(h);
}

const DBCM_VALUE* DBCM_FLAT_INSTANCE::checked_value(int h) const
{
    attribute(h);  // the range check
    return m_values[static_cast<std::size_t>(h)];
}

// A stored value wins over the default, whatever the use-defaults flag says.
VSYM DBCM_FLAT_INSTANCE::get_custom_attribute_value(int h) const
{
    if (const DBCM_VALUE* v = value(h)) return v->symbol;
    return m_use_defaults ? attribute(h).default_symbol : VSYM();
}

const VTL_BOOL_VECTOR& DBCM_FLAT_INSTANCE::get_direct_attribute_value(int h) const
{
    if (const DBCM_VALUE* v = value(h)) return v->bits;
    return m_use_defaults ? attribute(h).default_bits : empty_bits();
}

// An attribute without a value counts as used, in line with the empty mask that
// get_bitvec_used_mask gives for it.
bool DBCM_FLAT_INSTANCE::is_symbol_used(int h) const
{
    const DBCM_VALUE* v = value(h);
    return v ? v->used : true;
}

const VTL_BOOL_VECTOR& DBCM_FLAT_INSTANCE::get_bitvec_used_mask(int h) const
{
    const DBCM_VALUE* v = value(h);
    return v ? v->used_mask : empty_bits();
}

// A value of the wrong kind is listed as missing too, since set_uid left its slot null. Defaults
// play no part.
std::vector<int> DBCM_FLAT_INSTANCE::get_missing_attributes() const
{
    std::vector<int> missing;
    if (!m_intent) return missing;
    for (int h = 0; h < m_intent->get_nattributes(); ++h)
        if (!is_attribute_defined(h)) missing.push_back(h);
    return missing;
}

const std::vector<int>& DBCM_TREE::get_children(int id) const
{
    static const std::vector<int> none;
    // Must come before the range check, which would otherwise treat -1 as an unknown id.
    if (id == INVALID) return m_top;
    if (id < 0 || static_cast<std::size_t>(id) >= m_children.size()) return none;
    return m_children[static_cast<std::size_t>(id)];
}

int DBCM_TREE::get_parent(int id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_parent.size()) return INVALID;
    return m_parent[static_cast<std::size_t>(id)];
}

// Climbs from `id` through the parents, so the path is built leaf first and reversed unless the
// caller wants that order. With parents 7 -> 3 -> -1 it collects the elements of 7, then 3. The
// bound is taken from m_element while m_parent is indexed, so the two must have equal length.
std::vector<std::string> DBCM_TREE::get_path(int id, bool leaf_first) const
{
    std::vector<std::string> path;
    // Parents are declared before their children, so the walk ends.
    for (int i = id; i >= 0 && static_cast<std::size_t>(i) < m_element.size(); i = m_parent[static_cast<std::size_t>(i)])
        path.emplace_back(m_element[static_cast<std::size_t>(i)].cname());
    if (!leaf_first) std::reverse(path.begin(), path.end());
    return path;
}

// The index stores positions rather than pointers, so it does not depend on where m_intents keeps
// its elements.
const DBCM_INTENT* DBCM_DEVICE::get_intent(VSYM block_type) const
{
    auto it = m_intent_index.find(block_type.id());
    return it == m_intent_index.end() ? nullptr : &m_intents[it->second];
}

const DBCM_ROUTING_ELEMENT* DBCM_DEVICE::get_routing_element(std::int64_t id) const
{
    auto it = m_elements.find(id);
    return it == m_elements.end() ? nullptr : &it->second;
}

// Does not look for duplicates: with repeated names, find returns the earliest entry.
const DBCM_VSECTIONS::SECTION& DBCM_VSECTIONS::add(std::string name, std::int32_t group, std::int32_t type,
                                                   std::string data, bool enabled)
{
    // A deque keeps its elements in place when it grows at the back.
    m_entries.push_back(SECTION{std::move(name), group, type, std::move(data), enabled});
    return m_entries.back();
}

const DBCM_VSECTIONS::SECTION& DBCM_VSECTIONS::set(std::string name, std::int32_t group, std::int32_t type,
                                                   std::string data, bool enabled)
{
    for (SECTION& s : m_entries) {
        if (s.name == name && s.group == group && s.type == type) {
            // The string object stays in place, but its character buffer may be a different one
            // afterwards. Holders must reach the bytes through the string, not through an old data
            // pointer.
            s.data = std::move(data);
            s.enabled = enabled;
            return s;
        }
    }
    // The arguments are still intact here, because the loop moves from `data` only when it is
    // about to return.
    return add(std::move(name), group, type, std::move(data), enabled);
}

std::vector<const DBCM_VSECTIONS::SECTION*> DBCM_VSECTIONS::get_sections() const
{
    std::vector<const SECTION*> out;
    out.reserve(m_entries.size());
    for (const SECTION& s : m_entries) out.push_back(&s);
    return out;
}

// The visitor must not add sections: growing a deque invalidates the iterators this loop runs on.
void DBCM_VSECTIONS::for_each(const std::function<void(const SECTION&)>& visit) const
{
    for (const SECTION& s : m_entries) visit(s);
}

const DBCM_VSECTIONS::SECTION* DBCM_VSECTIONS::find(std::string_view name) const
{
    for (const SECTION& s : m_entries)
        if (s.name == name) return &s;
    return nullptr;
}

DBCM_SYMBOL DBCM_DEVICE_ASM_DATA::lookup_lender_uid(DBCM_SYMBOL block) const
{
    auto it = m_lenders.find(block.id());
    return it == m_lenders.end() ? DBCM_SYMBOL() : DBCM_SYMBOL(it->second);
}

// The atomic covers the pointer alone; the bundle's lifetime is up to the caller of set_bundle.
const DBCM_BUNDLE* DBCM_BUNDLE_SINGLETON::get_bundle() { return g_bundle.load(); }
void DBCM_BUNDLE_SINGLETON::set_bundle(const DBCM_BUNDLE* bundle) { g_bundle.store(bundle); }

DBCM_INSTANCE DBCM_CHIP::get_instance(VSYM name) const
{
    const int* id = m_by_name.find(name.id());
    return id ? get_instance(*id) : DBCM_INSTANCE();
}

DBCM_INSTANCE DBCM_CHIP::get_instance(int id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_instances.size()) return DBCM_INSTANCE();
    return DBCM_INSTANCE(&m_instances[static_cast<std::size_t>(id)]);
}

// Flattens the intent anew on each call and copies the values, so it costs far more than moving a
// DBCM_FLAT_INSTANCE over a shared flat intent. It suits callers that need to change values.
std::unique_ptr<DBCM_FLATTENED_INSTANCE> DBCM_CHIP::flatten(const DBCM_INSTANCE& instance) const
{
    if (instance.is_null()) return nullptr;
    const DBCM_INTENT* intent = get_intent(instance.get_type());
    if (!intent) return nullptr;
    return std::make_unique<DBCM_FLATTENED_INSTANCE>(DBCM_FLATTENER().flatten(*intent), instance);
}

// An unknown id gives a shared empty record, so callers can query the result without a null check.
const DBCM_RPI& DBCM_CHIP::get_rpi(int instance_id) const
{
    static const DBCM_RPI none;
    if (instance_id < 0 || static_cast<std::size_t>(instance_id) >= m_instances.size()) return none;
    return m_instances[static_cast<std::size_t>(instance_id)].rpi;
}
