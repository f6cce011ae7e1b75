/*
 * Runs a Xerces SAX2 parse over one local file and hands its elements to a chain of handlers that
 * take turns as the reader's content handler. xml_parse sets up the reader, starts it on a
 * forwarding handler in front of the root and answers how many errors were counted. During the
 * parse, delegate_to puts a child in charge of an element, and finish gives control back to the
 * parent and deletes the child. Handlers still active when a parse stops early are deleted before
 * the reader goes away.
 */
#include "saxbridge/saxbridge.h"

#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax2/LexicalHandler.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <exception>
#include <memory>
#include <mutex>

using namespace xercesc_3_2;

void xml_initialize()
{
    // If Initialize throws, call_once leaves the flag unset, so the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
}

bool xml_name_equals(const XMLCh* a, const XMLCh* b)
{
    // The comparison ignores case and goes through the Xerces transcoding service, which exists
    // only after initialization.
    xml_initialize();
    return XMLString::compareIString(a, b) == 0;
}

namespace {
std::string to_utf8(const XMLCh* text, XMLSize_t length)
{
    // The length counts, not a terminator: SAX character data need not end in a null.
    if (text == nullptr || length == 0) return {};
    TranscodeToStr utf8(text, length, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}
}  // namespace

std::string xml_to_utf8(const XMLCh* text)
{
    xml_initialize();
    return to_utf8(text, text ? XMLString::stringLen(text) : 0);
}

// ---------------------------------------------------------------- handlers

XML_CONTENT_HANDLER::XML_CONTENT_HANDLER(XML_CONTENT_HANDLER* parent) : m_parent(parent) { xml_initialize(); }

XML_CONTENT_HANDLER::~XML_CONTENT_HANDLER() = default;

void XML_CONTENT_HANDLER::characters(const XMLCh* chars, XMLSize_t length)
{
    // The converted text lives only for this call, so a receiver must copy what it keeps. SAX may
    // also split one run of text over several calls, so pieces have to be appended.
    std::string text = to_utf8(chars, length);
    characters(text.c_str(), text.size());
}

void XML_CONTENT_HANDLER::startElement(const XMLCh*, const XMLCh* localname, const XMLCh* qname,
                                       const Attributes& attrs)
{
    // The local name drops a namespace prefix: "a:reg" arrives as "reg". It can be empty when
    // namespaces are not processed, and then the qualified name is used.
    start_element(localname && *localname ? localname : qname, attrs);
}

void XML_CONTENT_HANDLER::endElement(const XMLCh*, const XMLCh* localname, const XMLCh* qname)
{
    end_element(localname && *localname ? localname : qname);
}

void XML_CONTENT_HANDLER::delegate_to(XML_CONTENT_HANDLER* child, const XMLCh* name, const Attributes& attrs)
{
    // The switch comes before the child's start_element: if the child finishes or delegates in
    // there, its own switch must be the last one. In the other order the reader could be left
    // pointing at a deleted child.
    if (m_parser) m_parser->setContentHandler(child);
    // The reader has already delivered this opening tag to the parent, so it is replayed for the
    // child.
    child->start_element(name, attrs);
}

// Ends a handler made with new; neither it nor its members may be touched after this call. The
// reader is moved to the parent first, so that the next event does not reach a deleted object.
void XML_CONTENT_HANDLER::finish()
{
    if (m_parser) m_parser->setContentHandler(m_parent);
    delete this;
}

XML_DEFAULT_ROOT_HANDLER::XML_DEFAULT_ROOT_HANDLER(XML_CONTENT_HANDLER* parent,
                                                   const XML_ELEMENT_TO_HANDLER_FACTORY* table)
    : XML_CONTENT_HANDLER(parent), m_table(table)
{
}

void XML_DEFAULT_ROOT_HANDLER::start_element(const XMLCh* name, const Attributes& attrs)
{
    // The table ends at an entry with a null name, and the first match wins. An element without a
    // match is skipped but this handler stays active, so elements nested inside it are looked up
    // as well. A null table matches nothing.
    for (const XML_ELEMENT_TO_HANDLER_FACTORY* e = m_table; e && e->name; ++e) {
        if (xml_name_equals(name, e->name)) {
            delegate_to(e->factory(this), name, attrs);
            return;
        }
    }
}

// ---------------------------------------------------------------- parsing

namespace {

// Counts errors and passes them on to the caller's handler, or prints them.
class COUNTING_ERROR_HANDLER : public ErrorHandler {
public:
    explicit COUNTING_ERROR_HANDLER(ErrorHandler* next) : m_next(next) {}

    // Warnings are passed on but leave the count alone, so they do not change the result of
    // xml_parse.
    void warning(const SAXParseException& e) override
    {
        if (m_next)
            m_next->warning(e);
        else
            print("Warning", e);
    }
    void error(const SAXParseException& e) override
    {
        // Counted before the forwarding, so the error stays counted even if the caller's handler
        // throws.
        ++m_count;
        if (m_next)
            m_next->error(e);
        else
            print("Error", e);
    }
    void fatalError(const SAXParseException& e) override
    {
        ++m_count;
        if (m_next)
            m_next->fatalError(e);
        else
            print("Fatal error", e);
    }
    // Leaves the count as it is: one counter serves one xml_parse call, which reads it at the end.
    void resetErrors() override
    {
        if (m_next) m_next->resetErrors();
    }

    // For failures that come without a parse position. They are logged and counted but not sent to
    // the caller's handler, which sees them only through the result of xml_parse.
    void add_failure(const std::string& what)
    {
        ++m_count;
        msg_local_vdebug("SAXBRIDGE", 0, "XML parse failed: %s", what.c_str());
    }
    int count() const { return m_count; }

private:
    static void print(const char* kind, const SAXParseException& e)
    {
        // The casts match %llu whatever width Xerces uses for file positions.
        msg_local_vdebug("SAXBRIDGE", 0, "%s at %s, line %llu, column %llu: %s", kind,
                         xml_to_utf8(e.getSystemId()).c_str(), static_cast<unsigned long long>(e.getLineNumber()),
                         static_cast<unsigned long long>(e.getColumnNumber()), xml_to_utf8(e.getMessage()).c_str());
    }

    ErrorHandler* m_next;
    int m_count = 0;
};

// Resolves every external entity, DTD and schema to an empty text: a
// document can reach no file or host through its references.
class EMPTY_ENTITY_RESOLVER : public EntityResolver {
public:
    InputSource* resolveEntity(const XMLCh*, const XMLCh*) override
    {
        static const XMLByte nothing[1] = {0};
        // The reader takes ownership of the returned source, hence the new. The buffer is static
        // and not adopted (false), so it outlives the source and is not freed by it.
        return new MemBufInputSource(nothing, 0, "empty-entity", false);
    }
};

// The first content handler of a parse: keeps the reader's locator and
// passes every event on to the root handler. Once the root hands an element
// to a handler of its own, the reader talks to the handlers directly.
class LOCATING_HANDLER : public ContentHandler {
public:
    explicit LOCATING_HANDLER(ContentHandler& root) : m_root(root) {}
    const Locator* locator() const { return m_locator; }

    void characters(const XMLCh* const chars, const XMLSize_t length) override { m_root.characters(chars, length); }
    void endDocument() override { m_root.endDocument(); }
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override
    {
        m_root.endElement(uri, localname, qname);
    }
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override
    {
        m_root.ignorableWhitespace(chars, length);
    }
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override
    {
        m_root.processingInstruction(target, data);
    }
    void setDocumentLocator(const Locator* const locator) override
    {
        // The locator belongs to the reader and is updated as the parse moves on, so it is read at
        // the moment of an error rather than copied here.
        m_locator = locator;
        m_root.setDocumentLocator(locator);
    }
    void startDocument() override { m_root.startDocument(); }
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const Attributes& attrs) override
    {
        m_root.startElement(uri, localname, qname, attrs);
    }
    void startPrefixMapping(const XMLCh* const prefix, const XMLCh* const uri) override
    {
        m_root.startPrefixMapping(prefix, uri);
    }
    void endPrefixMapping(const XMLCh* const prefix) override { m_root.endPrefixMapping(prefix); }
    void skippedEntity(const XMLCh* const name) override { m_root.skippedEntity(name); }

private:
    ContentHandler& m_root;
    const Locator* m_locator = nullptr;
};

// Thrown by the DOCTYPE refusal once the error is reported; ends the parse.
struct DOCTYPE_REFUSED {};

// Refuses a document type declaration: the register file needs none, and
// without one a document can declare no entity (no expansion bombs, no
// external references). The error names the file and the line of the
// declaration.
class DOCTYPE_REFUSER : public LexicalHandler {
public:
    DOCTYPE_REFUSER(const LOCATING_HANDLER* where, ErrorHandler& errors, const std::string& path)
        : m_where(where), m_errors(errors), m_path(path)
    {
    }
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        const Locator* at = m_where != nullptr ? m_where->locator() : nullptr;
        const std::u16string message = u"a DOCTYPE declaration is not allowed in this document";
        const TranscodeFromStr system(reinterpret_cast<const XMLByte*>(m_path.data()), m_path.size(), "UTF-8");
        const SAXParseException e(message.c_str(), nullptr, system.str(), at ? at->getLineNumber() : 0,
                                  at ? at->getColumnNumber() : 0);
        m_errors.fatalError(e);
        // Returning normally would let the parse go on into the declaration; xml_parse catches
        // this type and adds nothing to the count.
        throw DOCTYPE_REFUSED{};
    }
    void comment(const XMLCh* const, const XMLSize_t) override {}
    void endCDATA() override {}
    void endDTD() override {}
    void endEntity(const XMLCh* const) override {}
    void startCDATA() override {}
    void startEntity(const XMLCh* const) override {}

private:
    const LOCATING_HANDLER* m_where;
    ErrorHandler& m_errors;
    const std::string& m_path;
};

// Deletes the handlers left active by a parse that stopped inside them.
void unwind_handlers(SAX2XMLReader& reader, XML_CONTENT_HANDLER* root)
{
    // The cast gives null while the locating handler is still installed, as no child is active
    // then, and the loop deletes nothing.
    auto* current = dynamic_cast<XML_CONTENT_HANDLER*>(reader.getContentHandler());
    while (current && current != root) {
        // The parent is read before the delete. With root -> A -> B stopped inside B, the loop
        // deletes B, then A, and stops at the root, which stays with the caller.
        XML_CONTENT_HANDLER* parent = current->get_parent();
        delete current;
        current = parent;
    }
    reader.setContentHandler(nullptr);
}

}  // namespace

// Answers the number of errors and failures, 0 when there were none. With a null root the document
// is still parsed and its errors counted, but no content is delivered. An exception that the last
// inner catch holds back is rethrown after the cleanup, and no count is returned.
int xml_parse(XML_CONTENT_HANDLER* root, const std::string& path, ErrorHandler* errors, bool validate)
{
    COUNTING_ERROR_HANDLER counter(errors);
    std::exception_ptr handler_failure;
    try {
        xml_initialize();
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
        reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        reader->setFeature(XMLUni::fgXercesSchema, false);
        reader->setFeature(XMLUni::fgXercesLoadSchema, false);
        // No document declares a DTD (see DOCTYPE_REFUSER): there is
        // nothing to validate against.
        (void)validate;
        reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
        SecurityManager security;
        security.setEntityExpansionLimit(XML_ENTITY_EXPANSION_LIMIT);
        reader->setProperty(XMLUni::fgXercesSecurityManager, &security);
        EMPTY_ENTITY_RESOLVER resolver;
        reader->setEntityResolver(&resolver);
        reader->setErrorHandler(&counter);
        // Gives the root the reader whose content handler it has to switch; cleared again on both
        // ways out because the reader dies with this block.
        if (root) root->set_parser(reader.get());
        std::unique_ptr<LOCATING_HANDLER> locating(root ? new LOCATING_HANDLER(*root) : nullptr);
        reader->setContentHandler(locating.get());

        // The path is always a local file, never a URL.
        std::string full = fio_get_unc_full_path(path);
        // Keeps a reference to the full path, so that string has to outlive it.
        DOCTYPE_REFUSER refuser(locating.get(), counter, full);
        reader->setLexicalHandler(&refuser);
        TranscodeFromStr xpath(reinterpret_cast<const XMLByte*>(full.data()), full.size(), "UTF-8");
        try {
            // A pipe would wait for a writer, a device may never end: only
            // files are parsed.
            if (const std::string refusal = fio_input_refusal(full); !refusal.empty()) {
                counter.add_failure(refusal);
            } else {
                LocalFileInputSource source(xpath.str());
                reader->parse(source);
            }
        } catch (const XMLException& e) {
            counter.add_failure(xml_to_utf8(e.getMessage()));
        } catch (const DOCTYPE_REFUSED&) {
            // Already counted by the error handler.
        } catch (const SAXParseException&) {
            // Already counted by the error handler.
        } catch (const SAXException& e) {
            counter.add_failure(xml_to_utf8(e.getMessage()));
        } catch (const OutOfMemoryException&) {
            counter.add_failure("out of memory");
        } catch (...) {
            // Thrown by the caller's own handlers: passed on once the
            // parse is cleaned up.
            handler_failure = std::current_exception();
        }
        // Also needed when parse returns normally: after a fatal error inside a child's element,
        // finish is not reached and the child is still installed.
        unwind_handlers(*reader, root);
        if (root) root->set_parser(nullptr);
    } catch (...) {
        counter.add_failure("cannot set up the parser");
        if (root) root->set_parser(nullptr);
    }
    // Stands outside both try blocks; inside the outer one, the exception would be caught there
    // and reported as a setup failure.
    if (handler_failure) std::rethrow_exception(handler_failure);
    return counter.count();
}
