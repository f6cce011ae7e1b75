/*
 * Collects configurable registers from an XML file through a set of element handlers that share
 * static state. The register handler delegates each child element to its own handler, which stores
 * its text in that state when the child ends. The end of the register element is where everything
 * comes together: the bytes are built, the register is appended to the caller's list and the state
 * is cleared for the next one. Since the state is static, two parses must not overlap.
 */
#include "bitforge/regconfig/asm2_acr_xml_parser.h"

#include "bitforge/regconfig/asm2_acr_util.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"

#include <algorithm>
#include <cctype>

bool ASM2_ACR_XML_CONTENT_HANDLER::s_in_register = false;
bool ASM2_ACR_XML_CONTENT_HANDLER::s_configurable = false;
std::uint32_t ASM2_ACR_XML_CONTENT_HANDLER::s_register_size = 0;
std::uint64_t ASM2_ACR_XML_CONTENT_HANDLER::s_register_address = 0;
std::string ASM2_ACR_XML_CONTENT_HANDLER::s_register_value;
std::string ASM2_ACR_XML_CONTENT_HANDLER::s_register_bytes;
std::string ASM2_ACR_XML_CONTENT_HANDLER::s_register_malformed;
ASM2_ACR_REGISTER_LIST* ASM2_ACR_XML_CONTENT_HANDLER::s_registers = nullptr;

namespace {

const XMLCh k_register[] = u"register";
const XMLCh k_absolute_address[] = u"absolute_address";
const XMLCh k_value[] = u"value";
const XMLCh k_tags[] = u"tags";
const XMLCh k_configurable[] = u"configurable";
const XMLCh k_size[] = u"size";

// Entries are matched by element name and the null pair ends the table. Child elements are listed
// beside the register itself, which is why the text handlers test s_in_register before they store
// anything.
const XML_ELEMENT_TO_HANDLER_FACTORY k_element_table[] = {
    {k_register, &xml_make_handler<ASM2_ACR_XML_REGISTER_HANDLER>},
    {k_absolute_address, &xml_make_handler<ASM2_ACR_XML_ABSOLUTE_ADDRESS_HANDLER>},
    {k_value, &xml_make_handler<ASM2_ACR_XML_VALUE_HANDLER>},
    {k_tags, &xml_make_handler<ASM2_ACR_XML_TAGS_HANDLER>},
    {k_configurable, &xml_make_handler<ASM2_ACR_XML_CONFIGURABLE_HANDLER>},
    {k_size, &xml_make_handler<ASM2_ACR_XML_SIZE_HANDLER>},
    {nullptr, nullptr},
};

using STATE = ASM2_ACR_XML_CONTENT_HANDLER;

// Expects a digit or a lower-case letter: 'c' gives 12, but 'C' would give a wrong number. The
// value handler lowers the text and build_register_bytes checks the digits first.
std::uint8_t hex_digit(char c)
{
    return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
}

// Builds the register's bytes from its value, least significant byte first,
// padded with zero bytes to size / 8.
void build_register_bytes()
{
    const std::string& value = STATE::s_register_value;
    // One hexadecimal digit is four bits, so this keeps the value within the register. It also
    // keeps the padding length at the end of the function from going below zero.
    MODULE_ASSERT(ASM2_ACR_XML_CONTENT_HANDLER::s_register_size / 4 >= ASM2_ACR_XML_CONTENT_HANDLER::s_register_value.size());
    MODULE_ASSERT(ASM2_ACR_XML_CONTENT_HANDLER::s_register_size % 32 == 0);
    // A register is a few words; a size of gigabits is a damaged file, not
    // a reason to allocate that much.
    if (STATE::s_register_size > ASM2_ACR_MAX_REGISTER_BITS)
        MODULE_INTERNAL_ERROR_F("ACR register at 0x%llx has %u bits, more than %u",
                                static_cast<unsigned long long>(STATE::s_register_address), STATE::s_register_size,
                                ASM2_ACR_MAX_REGISTER_BITS);
    if (!std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        MODULE_INTERNAL_ERROR_F("Bad value '%s' of ACR register at 0x%llx", msg_input_excerpt(value),
                                static_cast<unsigned long long>(STATE::s_register_address));
    std::string& bytes = STATE::s_register_bytes;
    std::size_t end = value.size();
    // Takes digit pairs from the right end, so the lowest byte comes first. For size 32 and value
    // "1a2", the loop pushes 0xa2, the single digit left over gives 0x01, and two zero bytes
    // complete the four: a2 01 00 00. The buffer is appended to and not cleared here, so it must
    // be empty on entry.
    for (; end >= 2; end -= 2)
        bytes.push_back(static_cast<char>(hex_digit(value[end - 2]) << 4 | hex_digit(value[end - 1])));
    if (end == 1) bytes.push_back(static_cast<char>(hex_digit(value[0])));
    bytes.append(STATE::s_register_size / 8 - bytes.size(), '\0');
}

}  // namespace

// Leaves s_registers alone, because this also runs at the end of each register, when the parse
// still needs the caller's list.
void ASM2_ACR_XML_CONTENT_HANDLER::reset_state()
{
    s_in_register = false;
    s_configurable = false;
    s_register_size = 0;
    s_register_address = 0;
    s_register_value.clear();
    s_register_bytes.clear();
    s_register_malformed.clear();
}

void asm2_acr_parse_xml(const std::string& path, ASM2_ACR_REGISTER_LIST& registers)
{
    if (!FIO_FILE_SYSTEM::exists(path)) {
        asm2_acr_debug("Skip ACR XML parse. File not found: %s", path);
        return;
    }
    // Nothing of an earlier parse carries over into this one.
    ASM2_ACR_XML_CONTENT_HANDLER::reset_state();
    // Ties the static list pointer to this call, so it is cleared on an early exit by exception
    // too and cannot dangle once the caller's list is gone.
    struct RESULT_SCOPE {
        explicit RESULT_SCOPE(ASM2_ACR_REGISTER_LIST& list) { ASM2_ACR_XML_CONTENT_HANDLER::s_registers = &list; }
        ~RESULT_SCOPE() { ASM2_ACR_XML_CONTENT_HANDLER::s_registers = nullptr; }
    } result_scope(registers);

    XML_DEFAULT_ROOT_HANDLER root(nullptr, k_element_table);
    int errors = xml_parse(&root, path, nullptr, false);
    if (errors != 0) MODULE_INTERNAL_ERROR_F("File format error: %s -- Error Count: %d", path, errors);
}

void ASM2_ACR_XML_REGISTER_HANDLER::start_element(const XMLCh* name, const xercesc_3_2::Attributes& attrs)
{
    if (xml_name_equals(name, k_register)) {
        s_in_register = true;
    } else if (xml_name_equals(name, k_absolute_address)) {
        delegate_to(xml_make_handler<ASM2_ACR_XML_ABSOLUTE_ADDRESS_HANDLER>(this), name, attrs);
    } else if (xml_name_equals(name, k_value)) {
        delegate_to(xml_make_handler<ASM2_ACR_XML_VALUE_HANDLER>(this), name, attrs);
    } else if (xml_name_equals(name, k_tags)) {
        delegate_to(xml_make_handler<ASM2_ACR_XML_TAGS_HANDLER>(this), name, attrs);
    } else if (xml_name_equals(name, k_size)) {
        delegate_to(xml_make_handler<ASM2_ACR_XML_SIZE_HANDLER>(this), name, attrs);
    }
}

void ASM2_ACR_XML_REGISTER_HANDLER::end_element(const XMLCh* name)
{
    end_own_element(name, k_register, [] {
        // Decided only here because the tags may come before or after the other children. A
        // register without the configurable tag is dropped unchecked, so a malformed address or
        // size in it raises no error.
        if (s_configurable) {
            if (!s_register_malformed.empty())
                MODULE_INTERNAL_ERROR_F("Bad %s of ACR register at 0x%llx", s_register_malformed,
                                        static_cast<unsigned long long>(s_register_address));
            build_register_bytes();
            if (s_registers) s_registers->push_back({s_register_address, s_register_bytes});
        }
        // Without this, the tag, value and bytes of one register would leak into the next.
        reset_state();
    });
}

void ASM2_ACR_XML_ABSOLUTE_ADDRESS_HANDLER::end_element(const XMLCh* name)
{
    end_own_element(name, k_absolute_address, [this] {
        if (!s_in_register) return;
        std::string text = asm2_acr_trim(m_text);
        // A failure is only noted, since it is not yet known whether the register counts. The
        // first one is kept, and the end of the register reports it if the register is
        // configurable.
        if (!asm2_acr_to_number(text, 16, s_register_address) && s_register_malformed.empty())
            s_register_malformed = "absolute_address '" + msg_input_excerpt(text) + "'";
    });
}

void ASM2_ACR_XML_SIZE_HANDLER::end_element(const XMLCh* name)
{
    end_own_element(name, k_size, [this] {
        if (!s_in_register) return;
        std::string text = asm2_acr_trim(m_text);
        if (!asm2_acr_to_number(text, 10, s_register_size) && s_register_malformed.empty())
            s_register_malformed = "size '" + msg_input_excerpt(text) + "'";
    });
}

void ASM2_ACR_XML_VALUE_HANDLER::end_element(const XMLCh* name)
{
    end_own_element(name, k_value, [this] {
        if (!s_in_register) return;
        std::string text = asm2_acr_trim(m_text);
        // Lowering comes before the prefix test, so "0XA1B2" also loses its prefix and is stored
        // as "a1b2". The digits are checked later, in build_register_bytes.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s_register_value = text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
    });
}

void ASM2_ACR_XML_TAGS_HANDLER::start_element(const XMLCh* name, const xercesc_3_2::Attributes& attrs)
{
    if (xml_name_equals(name, k_configurable))
        delegate_to(xml_make_handler<ASM2_ACR_XML_CONFIGURABLE_HANDLER>(this), name, attrs);
}

void ASM2_ACR_XML_TAGS_HANDLER::end_element(const XMLCh* name)
{
    // Nothing to store: the nested configurable element sets the flag itself, and this just
    // returns control to the parent handler.
    end_own_element(name, k_tags, [] {});
}

void ASM2_ACR_XML_CONFIGURABLE_HANDLER::end_element(const XMLCh* name)
{
    // The presence of the element is what counts; its text is ignored.
    end_own_element(name, k_configurable, [] { s_configurable = true; });
}
