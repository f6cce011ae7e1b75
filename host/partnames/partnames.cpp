// Names of the device database's enumerations.
#include "partnames/partnames.h"

#include "heapwatch/heapwatch.h"
#include "partcatalog/catalog_impl.h"

using partcatalog::catalog;

namespace {
// Translates between the catalogue's values and its names. Each call goes through catalog(), so it
// may first load the file or pick up a changed root. Name lookups share lookup(), which
// upper-cases the name to match the index keys and answers 0 for a null or unknown name. The
// strings returned point into a catalogue that is kept after a reload, so callers may hold on to
// them.
template <class MAP>
std::int32_t lookup(const MAP& m, const char* name)
{
    if (name == nullptr) return 0;
    auto it = m.find(stl_toupper(name));
    return it == m.end() ? 0 : it->second;
}
}  // namespace

const char* dstr_get_debug_string(DEV_FAMILY_ENUM family)
{
    const auto* f = catalog().family(family);
    return f ? f->debug_name.c_str() : "";
}
const char* dstr_get_debug_string(DEV_DEVICE_ENUM device)
{
    const auto* d = catalog().device(device);
    // A device's debug string is its `name`, whereas for families and parts `name` is the user
    // string.
    return d ? d->name.c_str() : "";
}
const char* dstr_get_debug_string(DEV_PART_ENUM part)
{
    const auto* p = catalog().part(part);
    return p ? p->debug_name.c_str() : "";
}
const char* dstr_get_user_string(DEV_FAMILY_ENUM family)
{
    const auto* f = catalog().family(family);
    return f ? f->name.c_str() : "";
}
const char* dstr_get_user_string(DEV_DEVICE_ENUM device)
{
    const auto* d = catalog().device(device);
    return d ? d->user_name.c_str() : "";
}
const char* dstr_get_user_string(DEV_PART_ENUM part)
{
    const auto* p = catalog().part(part);
    return p ? p->name.c_str() : "";
}

// 0 can stand for "not found" because the loader accepts only positive values.
bool dstr_exists_dev_family_enum_by_string(const char* name) { return lookup(catalog().family_by_name, name) != 0; }
bool dstr_exists_dev_device_enum_by_string(const char* name) { return lookup(catalog().device_by_name, name) != 0; }
bool dstr_exists_dev_part_enum_by_string(const char* name) { return lookup(catalog().part_by_name, name) != 0; }

DEV_FAMILY_ENUM dstr_get_dev_family_enum_by_string(const char* name)
{
    return static_cast<DEV_FAMILY_ENUM>(lookup(catalog().family_by_name, name));
}
DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const char* name)
{
    return static_cast<DEV_DEVICE_ENUM>(lookup(catalog().device_by_name, name));
}
DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const char* name)
{
    return static_cast<DEV_PART_ENUM>(lookup(catalog().part_by_name, name));
}
