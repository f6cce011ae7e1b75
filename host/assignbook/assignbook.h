#pragma once
// Project assignments by numeric id, read under the revision's read lock.
#include "hostsim_api.h"

#include <cstdint>
#include <string>

class HOST_API ACF_MANAGER {
public:
    // The assignment manager of the open project; null when the host has
    // none (see acf_set_manager_available).
    static ACF_MANAGER* get_acf_manager();

    // Whether some thread holds the revision's read lock now.
    bool is_read_locked() const;

private:
    ACF_MANAGER() = default;
    friend struct ACF_ACCESS;
};

HOST_API void read_lock(ACF_MANAGER* manager, int revision);
HOST_API void read_unlock(ACF_MANAGER* manager);
// How many times read_lock has been called in this process (lets a host
// check who takes the lock).
HOST_API int acf_read_lock_count();

// The value of an assignment, or the default when it is not set.
HOST_API std::string acf_get_value(int id, const char* default_value);

// Host side.
HOST_API void acf_set_manager_available(bool available);
HOST_API void acf_set_value(int id, const std::string& value);
HOST_API void acf_clear_values();
// The numeric id of an assignment name ("ACR_CONFIGURATION_FILE" is 101);
// -1 for an unknown name.
HOST_API int acf_id_of_name(const std::string& name);
// Loads "NAME_OR_ID = value" lines ('#' comments); nothing is set when a
// line is malformed or names an unknown assignment, and `error` tells the
// file and line. A relative file path (the value of
// ACR_CONFIGURATION_FILE) is taken from the folder of the assignments file,
// not from the working directory. Only a regular file of at most
// kAcfMaxFileBytes is read: a folder, device or pipe, or a larger file, is
// refused by name.
inline constexpr std::uint64_t kAcfMaxFileBytes = std::uint64_t{16} << 20;
HOST_API bool acf_load_file(const std::string& path, std::string* error);
