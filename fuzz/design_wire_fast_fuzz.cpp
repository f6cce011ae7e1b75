// The loader's reader of a binary design's instance and sector bytes, on
// arbitrary bytes, against the strict walk and protobuf's parser: the
// reader takes exactly the bytes the walk passes as an INSTANCE (or a
// SECTOR), and what it takes reads as protobuf's parser reads it. Then the
// whole binary loader on the bytes.
#include "common/fuzz_support.h"
#include "fitbundle/dbcm_loader.h"
#include "fitbundle/design_view.h"
#include "fitbundle/design_wire.h"
#include "fitbundle/fitbundle_design.pb.h"

#include <google/protobuf/util/message_differencer.h>

#include <cstdlib>

namespace {

template <class MESSAGE, class VIEW>
void compare(const std::string& bytes, VIEW& reused, bool (*fast)(std::string_view, VIEW&))
{
    const bool taken = fast(bytes, reused);
    const bool sound = !fitbundle_wire::check(bytes, MESSAGE::descriptor(), nullptr);
    if (taken != sound) std::abort();
    if (!taken) return;
    MESSAGE expected;
    if (!expected.ParseFromString(bytes)) std::abort();
    MESSAGE got;
    reused.to_message(got);
    if (!google::protobuf::util::MessageDifferencer::Equals(got, expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string bytes = fuzz::text(data, size);
        // Reused across inputs, as the loader reuses its views.
        static fitbundle_view::INSTANCE instance;
        static fitbundle_view::SECTOR sector;
        compare<fitbundle::INSTANCE>(bytes, instance, fitbundle_wire::read_instance);
        compare<fitbundle::SECTOR>(bytes, sector, fitbundle_wire::read_sector);
        std::string error;
        dbcm_parse_design(bytes, "fuzz.binpb", error);
    });
    return 0;
}
