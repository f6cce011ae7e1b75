// Gives a file or folder an access list, as setfacl does, for the tests
// of runs beside users whom an access list lets in or keeps out.
//
//   access_list <path> <entries>
//
// <entries> in the form getfacl shows, apart by commas
// ("u::rwx,g::rwx,g:4242:r-x,m::rwx,o::rwx"): the whole list, replacing
// the one the path has. Exits 0 when it is set, 1 when it cannot be.
#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: access_list <path> <entries>\n");
        return 2;
    }
    acl_t list = ::acl_from_text(argv[2]);
    if (list == nullptr || ::acl_valid(list) != 0) {
        std::fprintf(stderr, "access_list: %s is no access list\n", argv[2]);
        return 1;
    }
    const int set = ::acl_set_file(argv[1], ACL_TYPE_ACCESS, list);
    const int error = errno;
    ::acl_free(list);
    if (set != 0) {
        std::fprintf(stderr, "access_list: %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    return 0;
}
