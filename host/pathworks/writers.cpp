// Who may write a file or folder, and whether all of them may do a thing
// there: the one judgement the file layer and its programs make of other
// users' permissions, read as the kernel reads them (the mode and, where
// there is one, the access list), for every set of groups their processes
// may carry.
#include "pathworks/pathworks.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// An object's permissions as the kernel reads them: its owner's bits, the
// entries of named users and of groups (its own group's among them), each
// under the access list's mask, and the others' bits.
struct ACCESS {
    uid_t owner = 0;
    mode_t owner_bits = 0;
    std::vector<std::pair<uid_t, mode_t>> users;
    std::vector<std::pair<gid_t, mode_t>> groups;
    mode_t other_bits = 0;
};

// The access list of the object open as `fd` (of status `st`) read into
// `access`, or its mode where it has none (or its file system keeps none);
// false when its access list cannot be read.
bool access_of(int fd, const struct stat& st, ACCESS& access)
{
    access.owner = st.st_uid;
    access.owner_bits = (st.st_mode >> 6) & 7;
    access.groups = {{st.st_gid, (st.st_mode >> 3) & 7}};
    access.other_bits = st.st_mode & 7;
    // (Through the process's own link to the descriptor: one opened with
    // O_PATH, as the walks open folders, has no attributes of its own.)
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) < 0)
        return errno == ENODATA || errno == ENOTSUP;
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) return false;
    mode_t mask = 7;
    std::vector<std::pair<uid_t, mode_t>> users;
    std::vector<std::pair<gid_t, mode_t>> groups;
    bool read = true;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; read && ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t set = nullptr;
        read = ::acl_get_tag_type(entry, &tag) == 0 && ::acl_get_permset(entry, &set) == 0;
        if (!read) break;
        const mode_t bits = (::acl_get_perm(set, ACL_READ) == 1 ? 4 : 0) | (::acl_get_perm(set, ACL_WRITE) == 1 ? 2 : 0) |
                            (::acl_get_perm(set, ACL_EXECUTE) == 1 ? 1 : 0);
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = ::acl_get_qualifier(entry);
            read = qualifier != nullptr;
            if (!read) break;
            if (tag == ACL_USER)
                users.emplace_back(*static_cast<uid_t*>(qualifier), bits);
            else
                groups.emplace_back(*static_cast<gid_t*>(qualifier), bits);
            ::acl_free(qualifier);
        } else if (tag == ACL_USER_OBJ) {
            access.owner_bits = bits;
        } else if (tag == ACL_GROUP_OBJ) {
            groups.emplace_back(st.st_gid, bits);
        } else if (tag == ACL_MASK) {
            mask = bits;
        } else if (tag == ACL_OTHER) {
            access.other_bits = bits;
        }
    }
    ::acl_free(acl);
    if (!read) return false;
    for (auto& user : users) user.second &= mask;
    for (auto& group : groups) group.second &= mask;
    access.users = std::move(users);
    access.groups = std::move(groups);
    return true;
}

bool grants(mode_t bits, mode_t need) { return (bits & need) == need; }

// Whether this process carries the group `group`.
bool carried(gid_t group)
{
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Whether a process of the user `user` may carry the group `group`: any
// other user's may, this process's user's as this process does.
bool may_carry(uid_t user, gid_t group) { return user != ::geteuid() || carried(group); }

// Whether every process of the user `user` (of the groups `groups`) has
// `need`: the owner's bits for the owner, a named user's entry for that
// user, else the entries of the groups it carries (one that lets it is
// enough; one it carries that does not, with none that does, shuts it
// out), else the others' bits. A user that may carry groups it is not
// listed in must be let in by each of them as well as by the others' bits.
bool user_may(const ACCESS& access, uid_t user, const FIO_WRITERS::GROUPS& groups, mode_t need)
{
    if (user == 0) return true;
    if (user == access.owner) return grants(access.owner_bits, need);
    for (const auto& [named, bits] : access.users)
        if (named == user) return grants(bits, need);
    bool matched = false;
    for (const auto& [group, bits] : access.groups)
        if (std::find(groups.listed.begin(), groups.listed.end(), group) != groups.listed.end()) {
            if (grants(bits, need)) return true;
            matched = true;
        }
    if (matched || !grants(access.other_bits, need)) return false;
    return groups.exact || std::all_of(access.groups.begin(), access.groups.end(),
                                       [&](const auto& entry) { return grants(entry.second, need); });
}

// Whether every process that carries the group `group` has `need`: the
// owner and each named user by their own entries where they may carry it,
// any other user by the group's entry where it has one, else (it carries
// that group alone, or any other too) by the others' bits and every
// group's entry.
bool group_may(const ACCESS& access, gid_t group, mode_t need)
{
    if (access.owner != 0 && may_carry(access.owner, group) && !grants(access.owner_bits, need)) return false;
    for (const auto& [named, bits] : access.users)
        if (named != 0 && may_carry(named, group) && !grants(bits, need)) return false;
    bool entry = false;
    for (const auto& [entry_group, bits] : access.groups)
        if (entry_group == group) {
            if (grants(bits, need)) return true;
            entry = true;
        }
    if (entry || !grants(access.other_bits, need)) return false;
    return std::all_of(access.groups.begin(), access.groups.end(),
                       [&](const auto& e) { return grants(e.second, need); });
}

// Whether every user has `need`: by each entry.
bool everyone_may(const ACCESS& access, mode_t need)
{
    if (access.owner != 0 && !grants(access.owner_bits, need)) return false;
    for (const auto& [named, bits] : access.users)
        if (named != 0 && !grants(bits, need)) return false;
    return grants(access.other_bits, need) && std::all_of(access.groups.begin(), access.groups.end(),
                                                          [&](const auto& e) { return grants(e.second, need); });
}

}  // namespace

void FIO_WRITERS::add_user(uid_t user)
{
    GROUPS found;
    if (user == ::geteuid()) {
        found.exact = true;
        const int count = ::getgroups(0, nullptr);
        found.listed.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        const int got = ::getgroups(count, found.listed.data());
        found.listed.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        found.listed.push_back(::getegid());
        users[user] = std::move(found);
        return;
    }
    struct passwd pw {};
    struct passwd* entry = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &entry) == 0 && entry != nullptr) {
        std::vector<gid_t> listed(64);
        int count = static_cast<int>(listed.size());
        if (::getgrouplist(entry->pw_name, entry->pw_gid, listed.data(), &count) < 0 && count > 0 && count <= 65536) {
            // (`count` is then how many there are.)
            listed.resize(static_cast<std::size_t>(count));
            if (::getgrouplist(entry->pw_name, entry->pw_gid, listed.data(), &count) < 0) count = 0;
        }
        listed.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        found.listed = std::move(listed);
        if (found.listed.empty()) found.listed.push_back(entry->pw_gid);
    }
    users[user] = std::move(found);
}

void FIO_WRITERS::add_owner(uid_t user, gid_t group)
{
    add_user(user);
    GROUPS& found = users[user];
    if (!found.exact && found.listed.empty()) found.listed.push_back(group);
}

void FIO_WRITERS::add(const FIO_WRITERS& other)
{
    for (const auto& [user, listed] : other.users) users.emplace(user, listed);
    groups.insert(other.groups.begin(), other.groups.end());
    others = others || other.others;
    anyone = anyone || other.anyone;
}

bool fio_carries_group(gid_t group) { return carried(group); }

bool fio_has_access_list(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 ||
           (errno != ENODATA && errno != ENOTSUP);
}

FIO_WRITERS fio_writers_through(const FIO_WRITERS& writers, int fd, const struct stat& st)
{
    if (fio_has_access_list(fd)) return writers;
    const bool group_in = (st.st_mode & S_IXGRP) != 0;
    const bool others_in = (st.st_mode & S_IXOTH) != 0;
    FIO_WRITERS through;
    through.anyone = writers.anyone;
    through.others = writers.others && others_in;
    for (const auto& [user, groups] : writers.users)
        if (user == st.st_uid || group_in || others_in) through.users.emplace(user, groups);
    for (const gid_t group : writers.groups)
        if (others_in || group_in) through.groups.insert(group);
    return through;
}

FIO_WRITERS fio_writers_of(int fd, const struct stat& st)
{
    FIO_WRITERS writers;
    ACCESS access;
    if (!access_of(fd, st, access)) {
        writers.anyone = true;
        return writers;
    }
    for (const auto& [user, bits] : access.users)
        if (user != st.st_uid && (bits & 2) != 0) writers.add_user(user);
    for (const auto& [group, bits] : access.groups)
        if ((bits & 2) != 0) writers.groups.insert(group);
    writers.others = (access.other_bits & 2) != 0;
    return writers;
}

bool fio_writers_may(const FIO_WRITERS& writers, int fd, const struct stat& st, mode_t need)
{
    if (writers.anyone) return false;
    if (writers.users.empty() && writers.groups.empty() && !writers.others) return true;
    ACCESS access;
    if (!access_of(fd, st, access)) return false;
    for (const auto& [user, groups] : writers.users)
        if (!user_may(access, user, groups, need)) return false;
    for (const gid_t group : writers.groups)
        if (!group_may(access, group, need)) return false;
    return !writers.others || everyone_may(access, need);
}

bool fio_user_may(uid_t user, int fd, const struct stat& st, mode_t need)
{
    FIO_WRITERS writers;
    writers.add_user(user);
    return fio_writers_may(writers, fd, st, need);
}

bool fio_writers_may_anyway(int file, int folder)
{
    struct stat file_st {};
    struct stat folder_st {};
    if (::fstat(file, &file_st) != 0 || ::fstat(folder, &folder_st) != 0) return false;
    const FIO_WRITERS writers = fio_writers_of(file, file_st);
    if (writers.users.empty() && writers.groups.empty() && !writers.others && !writers.anyone) return true;
    return (folder_st.st_mode & S_ISVTX) == 0 && fio_writers_may(writers, folder, folder_st, 03);
}
