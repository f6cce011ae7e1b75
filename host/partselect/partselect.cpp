// The device manager's current device.
#include "partselect/partselect.h"

#include <memory>
#include <mutex>

namespace {
// Holds the one current device of the process behind g_mutex. Selecting or clearing moves the old
// object to a list instead of deleting it, so pointers already handed out keep working.
std::mutex g_mutex;
std::unique_ptr<DEV_DEVICE>& current()
{
    static auto* d = new std::unique_ptr<DEV_DEVICE>;
    return *d;
}
}  // namespace

DEV_DEVICE* DMGR_UTILITY::get_current_device()
{
    std::lock_guard<std::mutex> g(g_mutex);
    return current().get();
}

void DMGR_UTILITY::set_current_part(DEV_PART_ENUM part)
{
    // Built before the lock is taken, since the constructor queries the catalogue and may read its
    // file.
    auto d = std::make_unique<DEV_DEVICE>(part);
    std::lock_guard<std::mutex> g(g_mutex);
    // The previous device object stays valid for callers that still hold it.
    static std::vector<std::unique_ptr<DEV_DEVICE>> old;
    if (current()) old.push_back(std::move(current()));
    current() = std::move(d);
}

bool DMGR_UTILITY::set_current_part(const char* part_name)
{
    // An unknown name would otherwise turn into value 0 and select the generic part.
    if (!dstr_exists_dev_part_enum_by_string(part_name)) return false;
    set_current_part(dstr_get_dev_part_enum_by_string(part_name));
    return true;
}

void DMGR_UTILITY::clear_current_device()
{
    std::lock_guard<std::mutex> g(g_mutex);
    static std::vector<std::unique_ptr<DEV_DEVICE>> old;
    if (current()) old.push_back(std::move(current()));
}
