#pragma once
// The SAX content-handler framework over Xerces-C 3.2.
//
// A parse is driven by one root handler. Handlers form a chain through
// their parent: a handler that takes over an element becomes the reader's
// content handler, consumes the element's events and, at the element's end,
// makes its parent the content handler again and deletes itself.
//
// Parsing is hardened: a document may not declare a document type (a
// DOCTYPE with an internal subset or an external identifier is a fatal
// error naming the file and line; a bare "<!DOCTYPE name>" declares
// nothing), so it can declare no entity and no DTD is ever read; behind that,
// the parser resolves no entity by itself, the resolver installed by
// xml_parse fetches nothing and entity expansion is limited.
#include "hostsim_api.h"

#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/ContentHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>

#include <cstddef>
#include <string>

// Makes sure the Xerces-C platform is initialised (once per process; it is
// never terminated). Handlers and xml_parse call it themselves.
HOST_API void xml_initialize();

// Case-insensitive comparison of two element names.
HOST_API bool xml_name_equals(const XMLCh* a, const XMLCh* b);

// The name as UTF-8 text (for messages).
HOST_API std::string xml_to_utf8(const XMLCh* text);

class HOST_API XML_CONTENT_HANDLER : public xercesc_3_2::ContentHandler {
public:
    explicit XML_CONTENT_HANDLER(XML_CONTENT_HANDLER* parent);
    ~XML_CONTENT_HANDLER() override;
    XML_CONTENT_HANDLER(const XML_CONTENT_HANDLER&) = delete;
    XML_CONTENT_HANDLER& operator=(const XML_CONTENT_HANDLER&) = delete;

    // Xerces-C callbacks: element starts and ends and character data are
    // turned into the three operations below; the rest is ignored.
    void characters(const XMLCh* chars, XMLSize_t length) override;
    void startElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname,
                      const xercesc_3_2::Attributes& attrs) override;
    void endElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname) override;
    void endDocument() override {}
    void ignorableWhitespace(const XMLCh*, XMLSize_t) override {}
    void processingInstruction(const XMLCh*, const XMLCh*) override {}
    void setDocumentLocator(const xercesc_3_2::Locator*) override {}
    void startDocument() override {}
    void startPrefixMapping(const XMLCh*, const XMLCh*) override {}
    void endPrefixMapping(const XMLCh*) override {}
    void skippedEntity(const XMLCh*) override {}

    // Names arrive as UTF-16 texts; character data as NUL-terminated UTF-8.
    virtual void start_element(const XMLCh* name, const xercesc_3_2::Attributes& attrs) = 0;
    virtual void end_element(const XMLCh* name) = 0;
    virtual void characters(const char* text, std::size_t length) = 0;

    XML_CONTENT_HANDLER* get_parent() const { return m_parent; }
    xercesc_3_2::SAX2XMLReader* get_parser() const { return m_parser; }
    void set_parser(xercesc_3_2::SAX2XMLReader* parser) { m_parser = parser; }

    // Makes `child` the reader's content handler and hands it the start of
    // the element.
    void delegate_to(XML_CONTENT_HANDLER* child, const XMLCh* name, const xercesc_3_2::Attributes& attrs);
    // Ends this handler: its parent becomes the reader's content handler
    // again and the handler deletes itself. Nothing may touch it afterwards.
    void finish();

private:
    XML_CONTENT_HANDLER* m_parent = nullptr;
    xercesc_3_2::SAX2XMLReader* m_parser = nullptr;
};

// One entry of a root handler's element table: the element's name and the
// factory of its handler. A factory makes a new handler with the given
// parent and the parent's reader (none without a parent). A table ends
// with an entry whose name is null.
using XML_HANDLER_FACTORY = XML_CONTENT_HANDLER* (*)(XML_CONTENT_HANDLER* parent);
struct XML_ELEMENT_TO_HANDLER_FACTORY {
    const XMLCh* name;
    XML_HANDLER_FACTORY factory;
};

// Gives `handler` the parent's reader when there is a parent; for factories.
template <class HANDLER>
XML_CONTENT_HANDLER* xml_make_handler(XML_CONTENT_HANDLER* parent)
{
    auto* handler = new HANDLER(parent);
    handler->set_parser(parent ? parent->get_parser() : nullptr);
    return handler;
}

// The root of a parse: an element named in its table (any letter case)
// gets a new handler from the table's factory, with the root as parent;
// that handler becomes the content handler and receives the element's
// start. Every other element and all character data are ignored.
class HOST_API XML_DEFAULT_ROOT_HANDLER : public XML_CONTENT_HANDLER {
public:
    XML_DEFAULT_ROOT_HANDLER(XML_CONTENT_HANDLER* parent, const XML_ELEMENT_TO_HANDLER_FACTORY* table);

    void start_element(const XMLCh* name, const xercesc_3_2::Attributes& attrs) override;
    void end_element(const XMLCh*) override {}
    void characters(const char*, std::size_t) override {}

private:
    const XML_ELEMENT_TO_HANDLER_FACTORY* m_table;
};

// Parses the file with `root` as the first content handler. Errors are
// reported to `errors` when given, otherwise as level-0 debug lines of the
// module "SAXBRIDGE" ("Fatal error at <file>, line <n>, column <c>: ...").
// A document whose DOCTYPE declares anything is refused with a fatal error
// at the declaration; the parse stops there. `validate` asks for validation
// against the document's own DTD, which no accepted document has: it is
// accepted and has no effect.
//
// Returns the number of errors and fatal errors; a file that cannot be
// read or any failure inside the parser counts as an error, and the parser
// throws nothing out of here. Handlers still active when a parse stops
// early are deleted, the root excepted. An exception thrown by the
// caller's own handlers is passed on after that clean-up.
HOST_API int xml_parse(XML_CONTENT_HANDLER* root, const std::string& path, xercesc_3_2::ErrorHandler* errors,
                       bool validate);

// The limit on entity expansions within one document.
constexpr unsigned XML_ENTITY_EXPANSION_LIMIT = 10000;
