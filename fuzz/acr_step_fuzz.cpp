// The whole register-configuration step over fuzzed files: the input is
// the register XML, the programming-sequence table and the
// decode-configuration table, separated by lines "--8<--". Every section
// the decode rows name holds the same 256 bytes.
#include "bitforge/regconfig/asm2_acr_assemble.h"
#include "common/fuzz_support.h"

#include <array>
#include <string_view>

namespace {

// The parts are views into the caller's text, so that text must outlive them. Missing parts stay
// empty: "a\n--8<--\nb" gives "a", "b" and "".
std::array<std::string_view, 3> split_parts(std::string_view text)
{
    static constexpr std::string_view separator = "\n--8<--\n";
    std::array<std::string_view, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The last part takes all that remains, further separators included.
        std::size_t at = i + 1 < parts.size() ? text.find(separator) : std::string_view::npos;
        parts[i] = text.substr(0, at);
        // Without the test, npos plus the separator's 8 characters would wrap to 7, and substr
        // would throw on a shorter text or yield a stray tail.
        text = at == std::string_view::npos ? std::string_view() : text.substr(at + separator.size());
    }
    return parts;
}

std::string write_part(const std::string& name, std::string_view part)
{
    return fuzz::write_input(name, reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        // Static storage keeps the pointer handed out by the sections callback valid and lets that
        // lambda use the array without a capture. Since 7 is odd, the 256 bytes are all different:
        // 1, 8, 15 and so on, modulo 256.
        static const std::array<std::uint8_t, 256> section_bytes = [] {
            std::array<std::uint8_t, 256> bytes{};
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
            return bytes;
        }();
        // Named rather than passed as a temporary, because the parts point into it until the files
        // are written.
        std::string text = fuzz::text(data, size);
        auto parts = split_parts(text);
        ASM2_ACR_STEP_CONTEXT context;
        context.xml_path = write_part("registers.acr.xml", parts[0]);
        write_part("acr.progseq.csv.enc", parts[1]);
        write_part("acr.msar.csv.enc", parts[2]);
        context.device_level_file_path = [](const std::string& file_name) { return fuzz::scratch_dir() + "/" + file_name; };
        context.sections = [](const std::string&, const std::string&) {
            return ASM2_ACR_SECTION_DATA{section_bytes.data(), static_cast<std::uint32_t>(section_bytes.size())};
        };
        context.post_missing_xml_file = [](const std::string&) {};
        context.post_unsupported_device = [] {};
        (void)asm2_acr_configuration_section(context);
    });
    return 0;
}
