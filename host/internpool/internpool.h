#pragma once
// Interned symbols in named namespaces. A symbol is a 32-bit handle; 0 is
// the null symbol. Interning is thread-safe; looking up a name that is
// already interned takes a shared lock and allocates nothing, and a
// symbol's text stays valid for the life of the process. The symbols of one
// text in different namespaces know each other: going from one to another
// (in_namespace) reads a few entries and hashes nothing.
#include "hostsim_api.h"

#include <cstdint>
#include <string_view>

using VSYM_NAMESPACE = std::uint32_t;

// The namespace of block-instance and block-type names of the fitter's
// database; the thread's current namespace unless a scope changes it.
constexpr VSYM_NAMESPACE VSYM_BCM_NAMESPACE = 1;

class HOST_API VSYM {
public:
    VSYM() = default;
    explicit VSYM(std::uint32_t id) : m_id(id) {}

    // The namespace of that name, made on first use ("BCM" is namespace 1).
    static VSYM_NAMESPACE use_namespace(const char* name);
    // The name of a namespace: "BCM" for namespace 1, else the name given to
    // use_namespace; "" for a namespace that was never made.
    static const char* namespace_name(VSYM_NAMESPACE ns);
    // Interns a text in the thread's current namespace or in `ns`.
    static VSYM use(const char* text);
    static VSYM use(VSYM_NAMESPACE ns, std::string_view text);
    // The symbol of a text already interned, the null symbol otherwise.
    static VSYM find(VSYM_NAMESPACE ns, std::string_view text);

    // The symbol of this symbol's text in namespace `ns`: this one when it
    // is of `ns`, null when the text was never interned there. Takes no
    // lock and hashes nothing.
    VSYM in_namespace(VSYM_NAMESPACE ns) const;

    // The text; "" for the null symbol.
    const char* cname() const;
    VSYM_NAMESPACE get_namespace() const;
    std::uint32_t id() const { return m_id; }
    bool is_null() const { return m_id == 0; }

    bool operator==(const VSYM& o) const { return m_id == o.m_id; }
    bool operator!=(const VSYM& o) const { return m_id != o.m_id; }
    bool operator<(const VSYM& o) const { return m_id < o.m_id; }

private:
    std::uint32_t m_id = 0;
};

// Changes the thread's current namespace for the life of the object.
class HOST_API VSYM_MODIFY_NAMESPACE_SCOPE {
public:
    explicit VSYM_MODIFY_NAMESPACE_SCOPE(VSYM_NAMESPACE ns);
    ~VSYM_MODIFY_NAMESPACE_SCOPE();
    VSYM_MODIFY_NAMESPACE_SCOPE(const VSYM_MODIFY_NAMESPACE_SCOPE&) = delete;
    VSYM_MODIFY_NAMESPACE_SCOPE& operator=(const VSYM_MODIFY_NAMESPACE_SCOPE&) = delete;

private:
    VSYM_NAMESPACE m_previous;
};

struct BCM_NAMESPACE {
    static constexpr VSYM_NAMESPACE id = VSYM_BCM_NAMESPACE;
};

// The internal error "Symbol %s does not belong to namespace %s" unless `s`
// is null or a symbol of namespace `ns`.
HOST_API void vsym_check_namespace(const VSYM& s, VSYM_NAMESPACE ns);

// A symbol of a fixed namespace. Made from a symbol of another namespace it
// is an internal error.
template <class NS>
class VSYM_SCOPED_SYMBOL : public VSYM {
public:
    VSYM_SCOPED_SYMBOL() = default;
    explicit VSYM_SCOPED_SYMBOL(const VSYM& s) : VSYM(s) { vsym_check_namespace(s, NS::id); }
    explicit VSYM_SCOPED_SYMBOL(std::string_view text) : VSYM(VSYM::use(NS::id, text)) {}
};
