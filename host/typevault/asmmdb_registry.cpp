// The process-wide services of typevault: the type-factory registry, the
// name converter and the log stream.
#include "heapwatch/heapwatch.h"
#include "hostevents/hostevents.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"
#include "typevault/typevault_impl.h"

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------- registry

class REGISTRY final : public ASMMDB_ITYPE_FACTORY_REGISTRY {
public:
    // Forgets the factories that came from files, so the next get_type_factory() reads the file
    // again. Devices, parts and paths stay registered, and factories given by code stay in place,
    // as there is no file to load them from again.
    void reset() override
    {
        if (host_events_enabled()) host_event_record("registry reset");
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        // Dropped factories stay alive (the system never frees database
        // objects it was given); they are only forgotten.
        for (auto& [name, dev] : m_devices)
            if (dev.factory && !dev.from_code) m_dropped.push_back(std::move(dev.factory));
    }

    // The returned text belongs to the part's record: it is valid until the part is registered
    // again or clear() is called, so a caller that keeps it longer has to copy it. An unknown or
    // null part name gives null.
    const char* get_device_name(const char* part_name) const override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        const PART* p = find_part(part_name);
        return p ? p->device.c_str() : nullptr;
    }

    const char* get_family_name(const char* part_name) const override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        const PART* p = find_part(part_name);
        return p ? p->family.c_str() : nullptr;
    }

    // Loads the database on first use and keeps it, so later calls return the same pointer. The
    // registry keeps ownership and callers must not delete the result.
    ASMMDB_ITYPE_FACTORY* get_type_factory(const char* device_name) override
    {
        // The lock is held during the load as well, so two threads that ask for the same device do
        // not both read the file; the second one waits and gets the factory of the first.
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (device_name == nullptr) return nullptr;
        auto it = m_devices.find(device_name);
        if (it == m_devices.end()) return nullptr;
        DEVICE& d = it->second;
        if (!d.factory) {
            // An empty path means that the device is known only through a part or a factory
            // registration, so there is no file to try. This is not reported as an error.
            if (d.path.empty()) return nullptr;
            std::string error;
            d.factory.reset(asmmdb_load_type_factory(d.path + ".ddb", &error));
            // A failed load is not remembered: the factory stays null, so the next call tries the
            // file again and reports again if it still fails.
            if (!d.factory) {
                m_last_error = error;
                std::cerr << "Error: assembler database of " << device_name << ": " << error << std::endl;
            }
        }
        return d.factory.get();
    }

    void setup(bool flag1, bool flag2) override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        m_flag1 = flag1;
        m_flag2 = flag2;
    }
    bool get_flag1() const override { return m_flag1; }
    bool get_flag2() const override { return m_flag2; }
    bool is_generic_converter() const override { return m_generic; }
    void set_generic_converter(bool on) override { m_generic = on; }

    // Can be called again for the same device. With an unchanged path the loaded database is kept
    // and only the flag is updated. `db_path` must not be null, as it is compared with a string.
    void register_device(const char* device_name, const char* db_path, bool flag) override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        DEVICE& d = device(device_name);
        if (d.path != db_path) {
            // The database of the old path no longer fits, but callers may still hold pointers to
            // it, so it is set aside and not deleted. A factory given by code does not depend on
            // the path and stays.
            if (d.factory && !d.from_code) m_dropped.push_back(std::move(d.factory));
            d.path = db_path;
        }
        d.flag = flag;
    }

    void register_part(const char* family_name, const char* device_name, const char* part_name,
                       std::int32_t part_kind) override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        DEVICE& d = device(device_name);
        auto it = m_parts.find(part_name);
        // The name goes into the device's part list only when the part is new, so registering it
        // again updates the record below without a duplicate in the list.
        if (it == m_parts.end()) {
            d.parts.push_back(part_name);
            it = m_parts.emplace(part_name, PART{}).first;
        }
        it->second.family = family_name;
        it->second.device = device_name;
        it->second.kind = part_kind;
    }

    // Takes ownership of `factory`. The from_code mark keeps reset() and a changed path from
    // dropping it.
    void register_factory(const char* device_name, ASMMDB_ITYPE_FACTORY* factory) override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        DEVICE& d = device(device_name);
        if (d.factory && !d.from_code) m_dropped.push_back(std::move(d.factory));
        d.factory.reset(factory);
        d.from_code = true;
    }

    const std::vector<std::string>& get_device_names() const override { return m_order; }

    const std::vector<std::string>& get_part_names(const char* device_name) const override
    {
        // Gives unknown devices an empty list to refer to; it is static because the function
        // returns a reference.
        static const std::vector<std::string> none;
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        auto it = device_name ? m_devices.find(device_name) : m_devices.end();
        return it == m_devices.end() ? none : it->second.parts;
    }

    POF_STATUS get_part_status(const char* part_name) const override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        const PART* p = find_part(part_name);
        // The kind is stored as a plain number without a check, so anything outside 0 to
        // POF_STATUS_FINAL has to be caught here before the cast.
        if (p == nullptr || p->kind < 0 || p->kind > POF_STATUS_FINAL) return POF_STATUS_UNKNOWN;
        return static_cast<POF_STATUS>(p->kind);
    }

    // Forgets all registrations and settings, unlike reset(), which keeps them.
    void clear() override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        // Factories given by code are set aside here too: m_devices.clear() would otherwise delete
        // them while callers may still use them.
        for (auto& [name, dev] : m_devices)
            if (dev.factory) m_dropped.push_back(std::move(dev.factory));
        m_devices.clear();
        m_order.clear();
        m_parts.clear();
        m_flag1 = m_flag2 = m_generic = false;
        m_last_error.clear();
    }

    std::string get_last_error() const override
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        return m_last_error;
    }

private:
    struct DEVICE {
        std::string path;  // without ".ddb"
        bool flag = false;
        bool from_code = false;
        std::unique_ptr<ASMMDB_ITYPE_FACTORY> factory;
        std::vector<std::string> parts;
    };
    struct PART {
        std::string family;
        std::string device;
        std::int32_t kind = 0;
    };

    // Finds a device or creates an empty one, so parts, paths and factories can be registered in
    // any order. Callers hold the lock. The reference stays valid when more devices are added,
    // because a std::map does not move its elements.
    DEVICE& device(const char* name)
    {
        auto it = m_devices.find(name);
        if (it != m_devices.end()) return it->second;
        // The map sorts by name, so the order of registration is kept separately, and each name
        // enters the list once.
        m_order.push_back(name);
        return m_devices[name];
    }
    const PART* find_part(const char* name) const
    {
        if (name == nullptr) return nullptr;
        auto it = m_parts.find(name);
        return it == m_parts.end() ? nullptr : &it->second;
    }

    // Recursive, so a thread that already holds the lock can call another method of the registry
    // without blocking itself.
    mutable std::recursive_mutex m_mutex;
    std::map<std::string, DEVICE> m_devices;
    std::vector<std::string> m_order;
    std::map<std::string, PART> m_parts;
    // Owns the factories that were replaced or forgotten. Nothing is taken out of it again, which
    // keeps old pointers valid.
    std::vector<std::unique_ptr<ASMMDB_ITYPE_FACTORY>> m_dropped;
    std::string m_last_error;
    bool m_flag1 = false;
    bool m_flag2 = false;
    bool m_generic = false;
};

// ---------------------------------------------------------------- name conversion

class NAME_CONVERT final : public ASMMDB_ITYPE_NAME_CONVERT {
public:
    // A registered rename wins; otherwise the name is converted by the general rule in
    // stl_toupper. A null name is treated as empty. to_bitmodel_name() does the same in the other
    // direction.
    std::string to_flat_name(const char* block_type, const char* bitmodel_name) const override
    {
        std::string renamed;
        if (find(m_to_flat, block_type, bitmodel_name, renamed)) return renamed;
        return stl_toupper(bitmodel_name ? bitmodel_name : "");
    }

    std::string to_bitmodel_name(const char* block_type, const char* flat_name) const override
    {
        std::string renamed;
        if (find(m_to_bitmodel, block_type, flat_name, renamed)) return renamed;
        return stl_tolower(flat_name ? flat_name : "");
    }

    // Both directions are written under one exclusive lock, so a reader never sees only half of a
    // rename. Adding the same name again overwrites the earlier entry.
    void add(const std::string& block_type, const std::string& bitmodel, const std::string& flat)
    {
        std::unique_lock<std::shared_mutex> g(m_mutex);
        m_to_flat[block_type][bitmodel] = flat;
        m_to_bitmodel[block_type][flat] = bitmodel;
    }

private:
    using RENAMES = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

    // The rename of `name` in the block type's table of one direction,
    // under the shared lock; false when the block type or name has none.
    bool find(const RENAMES& renames, const char* block_type, const char* name, std::string& renamed) const
    {
        std::shared_lock<std::shared_mutex> g(m_mutex);
        auto b = renames.find(block_type ? block_type : "");
        if (b == renames.end()) return false;
        auto it = b->second.find(name ? name : "");
        if (it == b->second.end()) return false;
        // Copied while the lock is still held; a reference into the map could change under the
        // caller when add() runs later.
        renamed = it->second;
        return true;
    }

    mutable std::shared_mutex m_mutex;
    RENAMES m_to_flat;
    RENAMES m_to_bitmodel;
};

NAME_CONVERT& name_convert()
{
    // Created on first use and never deleted, so names can still be converted while other static
    // objects are being destroyed at exit.
    static NAME_CONVERT* c = new NAME_CONVERT;
    return *c;
}

// ---------------------------------------------------------------- log

class IASMMDB_IMPL final : public ASMMDB_IASMMDB {
public:
    // Takes no lock, because write_line() calls it while holding m_mutex, and a std::mutex must
    // not be locked twice by the same thread.
    std::ostream& get_log() override { return m_stream ? *m_stream : std::cout; }
    void write_line(const std::string& text) override
    {
        // Keeps lines from different threads whole as long as they come through here. No newline
        // is added, so the text has to bring its own.
        std::lock_guard<std::mutex> g(m_mutex);
        get_log() << text;
        get_log().flush();
    }
    void set_log(std::ostream* stream) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // The stream is not owned: it has to live until another one is set. Passing null goes back
        // to std::cout.
        m_stream = stream;
    }

private:
    std::mutex m_mutex;
    std::ostream* m_stream = nullptr;
};

}  // namespace

// Copies the renames of a database's block types into the process-wide converter. They are filed
// by block type name, so databases with a block type of the same name share one table, and the
// rename registered last wins.
void typevault::register_renames(const TV_BLOCKS& blocks)
{
    for (const auto& b : blocks.m_items)
        for (const auto& [bm, flat] : b->m_renames) name_convert().add(symbol_name(b->m_name), bm, flat);
}

ASMMDB_ITYPE_FACTORY_REGISTRY* asmmdb_get_type_factory_registry()
{
    // Never destroyed: database objects stay valid until the process ends.
    static REGISTRY* r = new REGISTRY;
    if (host_events_enabled()) host_event_record("registry get");
    return r;
}

const ASMMDB_ITYPE_NAME_CONVERT* asmmdb_get_name_convert() { return &name_convert(); }

ASMMDB_IASMMDB* asmmdb_get_iasmmdb()
{
    static IASMMDB_IMPL* i = new IASMMDB_IMPL;
    return i;
}
