#pragma once
// The register-configuration XML reader: reads the register file named by
// the project and returns the registers tagged configurable, each as an
// absolute address and its bytes.
//
//   <register>
//     <absolute_address>0x1000</absolute_address>   hexadecimal
//     <size>32</size>                               bits, a multiple of 32
//     <value>0xa1b2c3d4</value>                     hexadecimal
//     <tags><configurable/></tags>
//   </register>
//
// Element names are compared case-insensitively. The reader is a set of
// content handlers over saxbridge whose parse state is shared by all of
// them; one parse runs at a time per process.
#include "saxbridge/saxbridge.h"

#include <cstdint>
#include <string>
#include <vector>

// The largest register size accepted, in bits (128 KiB of bytes).
constexpr std::uint32_t ASM2_ACR_MAX_REGISTER_BITS = 1u << 20;

// One register of the result: its bytes lowest address first, size / 8 of them.
struct ASM2_ACR_REGISTER {
    std::uint64_t address = 0;
    std::string bytes;
};
using ASM2_ACR_REGISTER_LIST = std::vector<ASM2_ACR_REGISTER>;

// Appends the configurable registers of the file to `registers` in file
// order. A missing file leaves the list unchanged; an XML error or a bad
// register is an internal error.
void asm2_acr_parse_xml(const std::string& path, ASM2_ACR_REGISTER_LIST& registers);

class ASM2_ACR_XML_CONTENT_HANDLER : public XML_CONTENT_HANDLER {
public:
    using XML_CONTENT_HANDLER::XML_CONTENT_HANDLER;

    // Clears the parse state (at the start of every parse).
    static void reset_state();

    static bool s_in_register;                 // inside a "register" element
    static bool s_configurable;                // a "configurable" ended since the last register's end
    static std::uint32_t s_register_size;      // bits
    static std::uint64_t s_register_address;
    static std::string s_register_value;       // hexadecimal digits, lower case, no "0x"
    static std::string s_register_bytes;
    static std::string s_register_malformed;   // the first unreadable address or size of the register
    static ASM2_ACR_REGISTER_LIST* s_registers;  // the caller's list during a parse

protected:
    // Ends this handler when `name` is its element (`own`): runs `work`,
    // hands control back to the parent and deletes the handler.
    template <typename WORK>
    void end_own_element(const XMLCh* name, const XMLCh* own, WORK work)
    {
        if (!xml_name_equals(name, own)) return;
        work();
        finish();
    }
};

class ASM2_ACR_XML_REGISTER_HANDLER : public ASM2_ACR_XML_CONTENT_HANDLER {
public:
    using ASM2_ACR_XML_CONTENT_HANDLER::ASM2_ACR_XML_CONTENT_HANDLER;
    void start_element(const XMLCh* name, const xercesc_3_2::Attributes& attrs) override;
    void end_element(const XMLCh* name) override;
    void characters(const char*, std::size_t) override {}
};

// The three elements whose text is kept: address, value and size.
class ASM2_ACR_XML_TEXT_HANDLER : public ASM2_ACR_XML_CONTENT_HANDLER {
public:
    using ASM2_ACR_XML_CONTENT_HANDLER::ASM2_ACR_XML_CONTENT_HANDLER;
    void start_element(const XMLCh*, const xercesc_3_2::Attributes&) override {}
    void characters(const char* text, std::size_t) override { m_text += text; }

protected:
    std::string m_text;
};

class ASM2_ACR_XML_ABSOLUTE_ADDRESS_HANDLER : public ASM2_ACR_XML_TEXT_HANDLER {
public:
    using ASM2_ACR_XML_TEXT_HANDLER::ASM2_ACR_XML_TEXT_HANDLER;
    void end_element(const XMLCh* name) override;
};

class ASM2_ACR_XML_VALUE_HANDLER : public ASM2_ACR_XML_TEXT_HANDLER {
public:
    using ASM2_ACR_XML_TEXT_HANDLER::ASM2_ACR_XML_TEXT_HANDLER;
    void end_element(const XMLCh* name) override;
};

class ASM2_ACR_XML_SIZE_HANDLER : public ASM2_ACR_XML_TEXT_HANDLER {
public:
    using ASM2_ACR_XML_TEXT_HANDLER::ASM2_ACR_XML_TEXT_HANDLER;
    void end_element(const XMLCh* name) override;
};

class ASM2_ACR_XML_TAGS_HANDLER : public ASM2_ACR_XML_CONTENT_HANDLER {
public:
    using ASM2_ACR_XML_CONTENT_HANDLER::ASM2_ACR_XML_CONTENT_HANDLER;
    void start_element(const XMLCh* name, const xercesc_3_2::Attributes& attrs) override;
    void end_element(const XMLCh* name) override;
    void characters(const char*, std::size_t) override {}
};

class ASM2_ACR_XML_CONFIGURABLE_HANDLER : public ASM2_ACR_XML_CONTENT_HANDLER {
public:
    using ASM2_ACR_XML_CONTENT_HANDLER::ASM2_ACR_XML_CONTENT_HANDLER;
    void start_element(const XMLCh*, const xercesc_3_2::Attributes&) override {}
    void end_element(const XMLCh* name) override;
    void characters(const char*, std::size_t) override {}
};
