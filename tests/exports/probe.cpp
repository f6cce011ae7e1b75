// A library for the export check's own tests: one allowed function and a
// helper that names a standard type only in its argument list.
#include <vector>

#define PROBE_API __attribute__((visibility("default")))

PROBE_API int probe_exported() { return 1; }
PROBE_API int asmm_internal_helper(const std::vector<int>& v) { return static_cast<int>(v.size()); }
