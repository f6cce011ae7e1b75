// The type-database loader on arbitrary text; a database that loads is
// dumped whole, so every table the builder made is walked.
#include "common/fuzz_support.h"
#include "typevault/asmmdb_dump.h"
#include "typevault/asmmdb_loader.h"

#include <memory>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::vector<std::string> errors;
        std::unique_ptr<ASMMDB_ITYPE_FACTORY> factory(
            asmmdb_parse_type_factory(fuzz::text(data, size), "fuzz_asmm.ddb", &errors));
        if (factory == nullptr) return;
        std::ostringstream out;
        asmmdb_dump(out, *factory, true);
    });
    return 0;
}
