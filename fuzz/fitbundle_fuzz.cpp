// The fitted-design loader on arbitrary bytes, read in both forms: as text
// and as binary. A text that parses is also fed in its binary form, which
// must load exactly when the text loads (the forms pass the same checks);
// the intents of a design that loads are flattened.
#include "common/fuzz_support.h"
#include "fitbundle/dbcm_loader.h"
#include "fitbundle/fitbundle_design.pb.h"

#include <google/protobuf/text_format.h>

#include <cstdlib>

namespace {

void flatten_all(const DBCM_DESIGN& design)
{
    for (const DBCM_INTENT& intent : design.device.get_intents()) {
        DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(intent);
        for (int h = 0; h < flat.get_nattributes(); ++h) (void)flat.get_rtl_attribute_name(h, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string bytes = fuzz::text(data, size);
        std::string error;
        if (auto design = dbcm_parse_design(bytes, "fuzz.binpb", error)) flatten_all(*design);
        auto design = dbcm_parse_design(bytes, "fuzz.txtpb", error);
        fitbundle::DESIGN message;
        google::protobuf::TextFormat::Parser parser;
        parser.SetRecursionLimit(64);  // the loader's
        if (!parser.ParseFromString(bytes, &message)) return;
        std::string binary_error;
        auto binary = dbcm_parse_design(message.SerializeAsString(), "fuzz.binpb", binary_error);
        // The same design in both forms: both load or neither does.
        if (bool(design) != bool(binary)) std::abort();
        if (design) flatten_all(*design);
    });
    return 0;
}
