#pragma once
// The fitter's configuration database (fitbundle): the fitted design of one
// chip. Block types, instances, attributes and values are interned symbols
// of the BCM namespace; PR symbols live in the namespace "DBCM_SYM".
//
// A design is loaded from a text file (dbcm_loader.h) and is read-only
// afterwards, except for the chip's virtual-section store and the values
// that a flattened instance takes over and changes.
#include "hostsim_api.h"
#include "internpool/internpool.h"
#include "streamkit/vtl_bool_vector.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class DBCM_CHIP;
class DBCM_LOADER;

using DBCM_SYMBOL = VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>;

// The namespace "DBCM_SYM" of the PR symbols.
HOST_API VSYM_NAMESPACE dbcm_sym_namespace();

// A bit string written most significant bit first ("0101": bits 0 and 2
// set). False when a character is not '0' or '1'.
HOST_API bool dbcm_parse_bits(std::string_view text, VTL_BOOL_VECTOR& bits);
// The bit string of a vector, most significant bit first.
HOST_API std::string dbcm_bits_text(const VTL_BOOL_VECTOR& bits);

// The widest bit vector a design may hold, and the widths of all its
// bit-vector attributes together (each holds its default bits, so a short
// line cannot make the loader allocate without bound).
constexpr std::uint32_t DBCM_MAX_BITVEC_WIDTH = 1u << 20;
constexpr std::uint64_t DBCM_MAX_BITVEC_TOTAL = std::uint64_t(1) << 24;
// Attributes of one flat intent that a PR or ASD vector setting can name
// (DBCM_REGIONS::SETTING::attribute is a 16-bit position).
constexpr std::uint32_t DBCM_MAX_VECTOR_ATTRIBUTES = 1u << 16;

// One attribute of an intent. In a flat intent the names carry the path of
// the sub-intent ("sub/name").
struct HOST_API DBCM_ATTRIBUTE {
    enum KIND : int { KIND_ENUM = 0, KIND_BITVEC = 1 };
    enum CATEGORY : int { CAT_NORMAL = 0, CAT_LENT = 1 };
    struct VALUE {
        VSYM name;                     // BCM namespace
        std::vector<VSYM> pr_symbols;  // "DBCM_SYM" namespace
    };

    VSYM name;  // BCM namespace
    std::string flat_name;
    std::string rtl_name;
    KIND kind = KIND_ENUM;
    CATEGORY category = CAT_NORMAL;
    std::uint32_t width = 0;      // bit vectors
    VSYM default_symbol;          // enumerations; null when none
    VTL_BOOL_VECTOR default_bits; // bit vectors; `width` bits
    std::vector<VALUE> values;    // enumerations, in order
    bool pr_related = false;

    // Whether value `value` names PR symbol `symbol`.
    bool value_has_symbol(VSYM value, VSYM symbol) const;
};

// The intent of a block type: its attributes and sub-intents.
struct HOST_API DBCM_INTENT {
    VSYM name;  // the block type at the top, the sub-intent's name below
    bool shares_path = false;
    std::vector<DBCM_ATTRIBUTE> attributes;
    std::vector<DBCM_INTENT> subs;
};

// An intent flattened into one list of attributes: the intent's own first,
// then each sub-intent's, depth first, each under its path.
class HOST_API DBCM_FLAT_INTENT {
public:
    VSYM get_block_type() const { return m_block_type; }
    int get_nattributes() const { return static_cast<int>(m_attributes.size()); }
    const DBCM_ATTRIBUTE& get_attribute(int h) const { return m_attributes.at(static_cast<std::size_t>(h)); }
    const std::vector<DBCM_ATTRIBUTE>& get_attributes() const { return m_attributes; }
    // The attribute's name text ("path/name").
    const char* get_attribute_name(int h) const { return get_attribute(h).name.cname(); }
    // The attribute kind: 0 enumeration, 1 bit vector.
    int get_attribute_type(int h) const { return get_attribute(h).kind; }
    // The index of a flat name, -1 when the intent has none.
    int get_attribute_index(std::string_view flat_name) const;
    // The index of an attribute name symbol, -1 when none.
    int get_attribute_index(VSYM name) const;
    // The bit model's name: with `with_path` under the sub-intent's path,
    // else the attribute's own.
    const std::string& get_rtl_attribute_name(int h, bool with_path) const;
    // The sub-intent paths of the attributes in attribute order; with
    // `distinct` each path once (first appearance).
    std::vector<std::string> get_rtl_prefixes(bool distinct) const;

private:
    friend class DBCM_FLATTENER;
    VSYM m_block_type;
    std::vector<DBCM_ATTRIBUTE> m_attributes;
    std::vector<std::string> m_rtl_leaf;
    std::vector<std::string> m_prefix;
    std::unordered_map<std::string, int> m_by_flat_name;
    std::unordered_map<std::uint32_t, int> m_by_name;
};

class HOST_API DBCM_FLATTENER {
public:
    DBCM_FLAT_INTENT flatten(const DBCM_INTENT& intent) const;
};

// The value of one attribute of an instance.
// The fields are ordered so the value takes 40 bytes: a design holds one per
// attribute of every instance.
struct HOST_API DBCM_VALUE {
    VSYM symbol;                // enumerations
    bool is_bitvec = false;
    bool used = true;           // enumerations
    VTL_BOOL_VECTOR bits;       // bit vectors
    VTL_BOOL_VECTOR used_mask;  // bit vectors; empty: every bit used
};

// RPI settings of the routing elements of one instance.
class HOST_API DBCM_RPI {
public:
    bool has_rpi_setting(std::int64_t element) const { return m_bits.count(element) != 0; }
    // The element's RPI bit; false when it has no setting.
    bool get_rpi_bit(std::int64_t element) const;
    const std::map<std::int64_t, bool>& get_settings() const { return m_bits; }

private:
    friend class DBCM_LOADER;
    std::map<std::int64_t, bool> m_bits;
};

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages (a hint; nothing happens where it is not taken): a large
// array filled once then faults once per 2 MiB instead of once per 4 KiB.
void dbcm_advise_huge_pages(const void* data, std::size_t bytes);

// The values of a chip's instances, instance after instance in file order,
// in chunks whose arrays never move once made: an instance's values are one
// range of one chunk. A reader walking the instances of a sector reads
// memory in order, and the loader allocates once per many instances rather
// than three arrays per instance.
class HOST_API DBCM_VALUE_STORE {
public:
    struct CHUNK {
        std::vector<DBCM_VALUE> values;
        std::vector<VSYM> order;  // attribute names, parallel to `values`
        // (attribute symbol id, position from the instance's first value),
        // sorted by id within each instance's range.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> position;
    };
    // The chunk to append the next instance's `count` values to: the
    // current one when it has room for them, else a new one.
    CHUNK& room_for(std::size_t count);

private:
    std::vector<CHUNK> m_chunks;
};

// The attribute names of an instance's values in file order: a view into
// the chip's value store.
class DBCM_NAMES {
public:
    using value_type = VSYM;
    using iterator = const VSYM*;
    using const_iterator = const VSYM*;

    DBCM_NAMES() = default;
    DBCM_NAMES(const VSYM* first, std::size_t size) : m_first(first), m_size(size) {}
    const VSYM* begin() const { return m_first; }
    const VSYM* end() const { return m_first + m_size; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    VSYM operator[](std::size_t i) const { return m_first[i]; }
    friend bool operator==(const DBCM_NAMES& a, const DBCM_NAMES& b)
    {
        if (a.m_size != b.m_size) return false;
        for (std::size_t i = 0; i < a.m_size; ++i)
            if (!(a.m_first[i] == b.m_first[i])) return false;
        return true;
    }

private:
    const VSYM* m_first = nullptr;
    std::size_t m_size = 0;
};

struct DBCM_INSTANCE_DATA {
    VSYM name;
    VSYM type;
    std::int32_t id = -1;
    std::int32_t parent = -1;
    // The instance's range of the chip's value store: the values in file
    // order, their attribute names beside them, and each value's position
    // by attribute symbol id ((id, position) pairs sorted by id).
    const DBCM_VALUE* values = nullptr;
    const VSYM* order = nullptr;
    const std::pair<std::uint32_t, std::uint32_t>* position = nullptr;
    std::uint32_t nvalues = 0;
    DBCM_RPI rpi;
};

// A block instance of the chip: a handle that stays valid while the chip
// lives; copies are cheap.
class HOST_API DBCM_INSTANCE {
public:
    DBCM_INSTANCE() = default;
    explicit DBCM_INSTANCE(const DBCM_INSTANCE_DATA* data) : m_data(data) {}

    bool is_null() const { return m_data == nullptr; }
    VSYM get_name() const;
    VSYM get_type() const;
    std::int32_t get_id() const;
    bool has_attribute(VSYM attribute) const { return find(attribute) != nullptr; }
    const DBCM_VALUE* find(VSYM attribute) const;
    // The same, trying the value at file position `position` first (any
    // position may be given); `position` becomes the one after the value
    // found there, and stays when the value is elsewhere or absent.
    // Inline, as the assembler reads every value of every block through it.
    const DBCM_VALUE* find_from(VSYM attribute, std::size_t& position) const
    {
        if (m_data && position < m_data->nvalues && m_data->order[position] == attribute)
            return &m_data->values[position++];
        return find(attribute);
    }
    // The enumeration value; null when absent or not an enumeration.
    VSYM get_symbol(VSYM attribute) const;
    // The bit vector; empty when absent or not a bit vector.
    const VTL_BOOL_VECTOR& get_bitvec(VSYM attribute) const;
    // The attributes that have values, in file order.
    DBCM_NAMES get_attribute_names() const;

private:
    const DBCM_INSTANCE_DATA* m_data = nullptr;
};

// An instance together with its flattened intent and its own copy of the
// values; setting a value changes the copy only.
class HOST_API DBCM_FLATTENED_INSTANCE {
public:
    DBCM_FLATTENED_INSTANCE(DBCM_FLAT_INTENT intent, const DBCM_INSTANCE& instance);

    const DBCM_FLAT_INTENT& get_intent() const { return m_intent; }
    VSYM get_name() const { return m_name; }
    // The attribute is an enumeration (bit vector) of the intent and has a
    // value.
    bool custom_attr_exists_and_set(VSYM attribute) const;
    bool direct_attr_exists_and_set(VSYM attribute) const;
    VSYM get_symbol(VSYM attribute) const;
    const VTL_BOOL_VECTOR& get_bitvec(VSYM attribute) const;
    void set_symbol(VSYM attribute, VSYM value);
    void set_bitvec(VSYM attribute, const VTL_BOOL_VECTOR& bits);

private:
    DBCM_FLAT_INTENT m_intent;
    VSYM m_name;
    std::unordered_map<std::uint32_t, DBCM_VALUE> m_values;
};

// One instance seen through a flat intent by attribute index. The instance
// is named; `set_uid` moves the view to another instance of the same type.
class HOST_API DBCM_FLAT_INSTANCE {
public:
    // A view of nothing: it has no attributes (an index is out of range).
    DBCM_FLAT_INSTANCE() = default;
    DBCM_FLAT_INSTANCE(const DBCM_FLAT_INTENT& intent, const DBCM_CHIP& chip, VSYM name);

    void set_uid(VSYM name);
    // The same with the chip's instance of `name` already looked up.
    void set_uid(VSYM name, const DBCM_INSTANCE& instance);
    VSYM get_uid() const { return m_name; }
    // The flat intent it reads through; null for a view of nothing.
    const DBCM_FLAT_INTENT* get_intent() const { return m_intent; }
    // Whether attributes without a value answer their defaults.
    void set_use_default_values(bool use) { m_use_defaults = use; }
    bool get_use_default_values() const { return m_use_defaults; }

    // Whether the instance itself holds a value for attribute h.
    bool is_attribute_defined(int h) const { return value(h) != nullptr; }
    // The enumeration value of h; the default (or null) when undefined.
    VSYM get_custom_attribute_value(int h) const;
    // The bit vector of h; the default (or empty) when undefined.
    const VTL_BOOL_VECTOR& get_direct_attribute_value(int h) const;
    bool is_symbol_used(int h) const;
    // Empty when every bit counts as used.
    const VTL_BOOL_VECTOR& get_bitvec_used_mask(int h) const;
    // Indexes of the attributes without a value, ascending.
    std::vector<int> get_missing_attributes() const;

private:
    const DBCM_ATTRIBUTE& attribute(int h) const;
    // Inline, as it is read for every attribute of every block: set_uid
    // sizes m_values to the intent, so an index within it is one of the
    // intent's; any other goes through the intent's range check.
    const DBCM_VALUE* value(int h) const
    {
        if (m_intent && h >= 0 && static_cast<std::size_t>(h) < m_values.size())
            return m_values[static_cast<std::size_t>(h)];
        return checked_value(h);
    }
    const DBCM_VALUE* checked_value(int h) const;

    const DBCM_FLAT_INTENT* m_intent = nullptr;
    const DBCM_CHIP* m_chip = nullptr;
    VSYM m_name;
    DBCM_INSTANCE m_instance;
    // Per attribute of the intent: the instance's value of the attribute's
    // kind, or null; resolved once per instance by set_uid, so every query
    // is an array read.
    std::vector<const DBCM_VALUE*> m_values;
    bool m_use_defaults = false;
};

class HOST_API DBCM_SECTOR {
public:
    const std::string& get_name() const { return m_name; }
    // The sector's second name.
    VSYM get_name2() const { return m_name2; }
    // Instance names in the sector's order.
    const std::vector<VSYM>& get_instances() const { return m_instances; }
    // The chip's instance id of each name, at the same position.
    const std::vector<std::int32_t>& get_instance_ids() const { return m_instance_ids; }
    std::size_t size() const { return m_instances.size(); }

private:
    friend class DBCM_LOADER;
    std::string m_name;
    VSYM m_name2;
    std::vector<VSYM> m_instances;
    std::vector<std::int32_t> m_instance_ids;
};

// The instance tree. Ids are instance ids; INVALID stands for the root.
class HOST_API DBCM_TREE {
public:
    static constexpr int INVALID = -1;
    // The children of an id, the top-level instances for INVALID; empty for
    // an unknown id.
    const std::vector<int>& get_children(int id) const;
    int get_parent(int id) const;
    // Path elements from the top-level ancestor down to `id`; reversed with
    // `leaf_first`. Empty for an unknown id.
    std::vector<std::string> get_path(int id, bool leaf_first) const;

private:
    friend class DBCM_LOADER;
    std::vector<int> m_parent;
    std::vector<std::string> m_element;
    std::vector<std::vector<int>> m_children;
    std::vector<int> m_top;
};

struct HOST_API DBCM_ROUTING_ELEMENT {
    std::int64_t id = 0;
    std::int32_t instance_id = DBCM_TREE::INVALID;
    std::string uid;
    std::string signal;
};

// The device side: intents, the instance tree and the routing elements.
class HOST_API DBCM_DEVICE {
public:
    const std::string& get_name() const { return m_name; }
    // The intent of a block type; null when the device has none.
    const DBCM_INTENT* get_intent(VSYM block_type) const;
    // Intents in file order.
    const std::vector<DBCM_INTENT>& get_intents() const { return m_intents; }
    const DBCM_TREE& get_tree() const { return m_tree; }
    // Routing elements by ascending id.
    const std::map<std::int64_t, DBCM_ROUTING_ELEMENT>& get_routing_elements() const { return m_elements; }
    const DBCM_ROUTING_ELEMENT* get_routing_element(std::int64_t id) const;

private:
    friend class DBCM_LOADER;
    std::string m_name;
    std::vector<DBCM_INTENT> m_intents;
    std::unordered_map<std::uint32_t, std::size_t> m_intent_index;
    DBCM_TREE m_tree;
    std::map<std::int64_t, DBCM_ROUTING_ELEMENT> m_elements;
};

// The chip's virtual-section store. Entries never move: adding leaves every
// earlier entry, and the bytes of its data, where they are, so the device
// may refer to them while the chip lives.
class HOST_API DBCM_VSECTIONS {
public:
    struct SECTION {
        std::string name;
        std::int32_t group = 0;
        std::int32_t type = 0;
        std::string data;
        bool enabled = true;
    };

    const SECTION& add(std::string name, std::int32_t group, std::int32_t type, std::string data, bool enabled);
    // Replaces the data and enabled flag of the first entry with the same
    // name, group and type, or appends when there is none. The entry and
    // the string that holds its bytes stay where they are, so a section
    // that refers to them sees the new bytes.
    const SECTION& set(std::string name, std::int32_t group, std::int32_t type, std::string data, bool enabled);
    std::size_t size() const { return m_entries.size(); }
    const SECTION& get(std::size_t i) const { return m_entries.at(i); }
    // Every entry, in store order.
    std::vector<const SECTION*> get_sections() const;
    void for_each(const std::function<void(const SECTION&)>& visit) const;
    // The first entry of that name; null when none.
    const SECTION* find(std::string_view name) const;

private:
    std::deque<SECTION> m_entries;
};

// Region sets of PR partitions or ASD regions.
class HOST_API DBCM_REGIONS {
public:
    struct ROUTING_BLOCK {
        VSYM instance;
        std::vector<std::uint16_t> path;
    };
    struct SETTING {
        std::uint16_t attribute = 0;  // position in the sorted attribute names of the flat intent
        std::set<VSYM> values;        // ordered by symbol id
    };
    struct VECTOR {
        VSYM instance;
        std::vector<SETTING> settings;
    };
    // What the base revision of a PR region left behind; the host chip
    // copies it into the assembler's base-revision record. Byte texts hold
    // raw bytes.
    struct REVISION {
        std::string debug_files;
        std::string base_mask_file;
        std::string base_sof_file;
        std::vector<std::uint64_t> pr_bitstream_ids;
        std::string pr_options;
        std::string pr_bitstream_id_text;
        std::string design_hash;
        std::string prpof_hash;
        std::array<std::uint8_t, 3> hierarchy_flags{};
        std::uint8_t skip = 0;
        std::uint8_t reserved = 0;
        std::uint8_t cmsf = 0;
    };
    struct REGION {
        std::string name;
        std::vector<VSYM> blocks;
        std::vector<std::uint32_t> routing_elements;
        std::vector<ROUTING_BLOCK> routing_blocks;
        // Power tiles: the 32-bit ids of their instances' BCM symbols.
        std::vector<std::uint32_t> power_tiles;
        std::vector<VECTOR> vectors;
        // The region's record; defaults when the design gives none.
        REVISION revision;
        bool has_revision = false;
    };

    int get_nregions() const { return static_cast<int>(m_regions.size()); }
    // Region p (range-checked: std::out_of_range).
    const REGION& get_region(int p) const { return m_regions.at(static_cast<std::size_t>(p)); }
    const std::string& get_name(int p) const { return get_region(p).name; }
    const std::vector<VSYM>& get_blocks(int p) const { return get_region(p).blocks; }
    const std::vector<std::uint32_t>& get_routing_elements(int p) const { return get_region(p).routing_elements; }
    const std::vector<ROUTING_BLOCK>& get_routing_blocks(int p) const { return get_region(p).routing_blocks; }
    const std::vector<std::uint32_t>& get_power_tiles(int p) const { return get_region(p).power_tiles; }
    const std::vector<VECTOR>& get_vectors(int p) const { return get_region(p).vectors; }
    // Region p's revision record, a record of defaults when the file gives none.
    const REVISION& get_revision(int p) const { return get_region(p).revision; }
    const std::vector<VSYM>& get_eram_init_blocks() const { return m_eram_init; }

    // A set built in code (tests, hosts without a design file): the regions
    // as given. Unlike the design loader, it does not check the names.
    static DBCM_REGIONS from_regions(std::vector<REGION> regions)
    {
        DBCM_REGIONS set;
        set.m_regions = std::move(regions);
        return set;
    }

private:
    friend class DBCM_LOADER;
    std::vector<REGION> m_regions;
    std::vector<VSYM> m_eram_init;
};

// Assembler data of the device: which block lends bits to which.
class HOST_API DBCM_DEVICE_ASM_DATA {
public:
    // The block that lends bits to `block`; null when it borrows nothing.
    DBCM_SYMBOL lookup_lender_uid(DBCM_SYMBOL block) const;

private:
    friend class DBCM_LOADER;
    std::unordered_map<std::uint32_t, VSYM> m_lenders;
};

class HOST_API DBCM_BUNDLE {
public:
    explicit DBCM_BUNDLE(const DBCM_DEVICE_ASM_DATA* data) : m_data(data) {}
    const DBCM_DEVICE_ASM_DATA* get_asm_data() const { return m_data; }

private:
    const DBCM_DEVICE_ASM_DATA* m_data;
};

// The process's current bundle; null until a host program sets one.
class HOST_API DBCM_BUNDLE_SINGLETON {
public:
    static const DBCM_BUNDLE* get_bundle();
    static void set_bundle(const DBCM_BUNDLE* bundle);
};

// The chip: sectors, instances, the device side and the section store.
class HOST_API DBCM_CHIP {
public:
    explicit DBCM_CHIP(const DBCM_DEVICE& device) : m_device(&device) {}

    const DBCM_DEVICE& get_device() const { return *m_device; }
    const std::string& get_device_name() const { return m_device->get_name(); }
    const DBCM_INTENT* get_intent(VSYM block_type) const { return m_device->get_intent(block_type); }

    int get_nsectors() const { return static_cast<int>(m_sectors.size()); }
    const DBCM_SECTOR& get_sector(int i) const { return m_sectors.at(static_cast<std::size_t>(i)); }

    int get_ninstances() const { return static_cast<int>(m_instances.size()); }
    // Null handles for unknown names and ids.
    DBCM_INSTANCE get_instance(VSYM name) const;
    DBCM_INSTANCE get_instance(int id) const;

    // The instance with its flattened intent; null when its block type has
    // no intent or the instance is null.
    std::unique_ptr<DBCM_FLATTENED_INSTANCE> flatten(const DBCM_INSTANCE& instance) const;

    // RPI settings of an instance (empty for unknown ids).
    const DBCM_RPI& get_rpi(int instance_id) const;

    // The section store; null when the chip has none.
    DBCM_VSECTIONS* get_vsections() { return m_vsections.get(); }
    const DBCM_VSECTIONS* get_vsections() const { return m_vsections.get(); }

    // Region sets; null when the design has none.
    const DBCM_REGIONS* get_pr_regions() const { return m_pr.get(); }
    const DBCM_REGIONS* get_asd_regions() const { return m_asd.get(); }

private:
    friend class DBCM_LOADER;
    const DBCM_DEVICE* m_device;
    std::vector<DBCM_SECTOR> m_sectors;
    // Sized once by the loader before the first instance (handles point
    // into it).
    std::vector<DBCM_INSTANCE_DATA> m_instances;
    DBCM_VALUE_STORE m_values;
    std::unordered_map<std::uint32_t, int> m_by_name;
    std::unique_ptr<DBCM_VSECTIONS> m_vsections;
    std::unique_ptr<DBCM_REGIONS> m_pr;
    std::unique_ptr<DBCM_REGIONS> m_asd;
};
