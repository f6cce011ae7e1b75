// The loader's fast reader of a design text's instance and sector bodies,
// on arbitrary bytes, against protobuf's text parser: whatever body the
// fast reader takes, the text parser takes as well and gives the same
// message. Then the whole text loader: a text that loads is one the text
// parser takes whole (splitting the text into messages accepts nothing
// more).
#include "common/fuzz_support.h"
#include "fitbundle/dbcm_loader.h"
#include "fitbundle/design_text.h"
#include "fitbundle/fitbundle_design.pb.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdlib>

namespace {

// Protobuf's errors are not findings: the bodies are arbitrary bytes.
class SILENT : public google::protobuf::io::ErrorCollector {
public:
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

template <class MESSAGE>
void compare(const std::string& body, MESSAGE& reused, bool (*fast)(std::string_view, MESSAGE&))
{
    if (!fast(body, reused)) return;
    MESSAGE expected;
    SILENT silent;
    google::protobuf::TextFormat::Parser parser;
    parser.RecordErrorsTo(&silent);
    if (!parser.ParseFromString(body, &expected)) std::abort();
    if (!google::protobuf::util::MessageDifferencer::Equals(reused, expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string bytes = fuzz::text(data, size);
        // Reused across inputs, as the loader reuses its message.
        static fitbundle::INSTANCE instance;
        static fitbundle::SECTOR sector;
        compare(bytes, instance, fitbundle_text::parse_instance);
        compare(bytes, sector, fitbundle_text::parse_sector);
        std::string error;
        if (!dbcm_parse_design(bytes, "fuzz.txtpb", error)) return;
        fitbundle::DESIGN whole;
        SILENT silent;
        google::protobuf::TextFormat::Parser parser;
        parser.RecordErrorsTo(&silent);
        parser.SetRecursionLimit(64);  // the loader's
        if (!parser.ParseFromString(bytes, &whole)) std::abort();
    });
    return 0;
}
