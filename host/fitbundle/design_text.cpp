#include "fitbundle/design_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace fitbundle_text {
namespace {

// Character classes, one table lookup per byte.
enum : std::uint8_t {
    SPACE = 1,   // white space the tokenizer skips (of those the subset takes)
    LETTER = 2,  // a letter or '_'
    DIGIT = 4,
    PLAIN = 8,   // printable ASCII other than the backslash: a string's own character
};
constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (const char c : {' ', '\n', '\t', '\r'}) t[static_cast<unsigned char>(c)] |= SPACE;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= LETTER;
    t['_'] |= LETTER;
    for (int c = '0'; c <= '9'; ++c) t[c] |= DIGIT;
    for (int c = 0x20; c < 0x7F; ++c)
        if (c != '\\') t[c] |= PLAIN;
    return t;
}();
bool is(char c, std::uint8_t classes) { return (kClass[static_cast<unsigned char>(c)] & classes) != 0; }
// Whether a field name is `name` (compared at the literal's fixed length).
template <std::size_t N>
bool named(std::string_view field, const char (&name)[N])
{
    return field.size() == N - 1 && std::memcmp(field.data(), name, N - 1) == 0;
}
bool is_letter(char c) { return is(c, LETTER); }
bool is_digit(char c) { return is(c, DIGIT); }
bool is_word(char c) { return is(c, LETTER | DIGIT); }

// The tokens of the subset, over the text of one message body. Every
// reader returns false where the text leaves the subset.
class SCANNER {
public:
    explicit SCANNER(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // White space the tokenizer skips; comments and the rarer control
    // characters end the subset.
    void space()
    {
        while (m_p != m_end && is(*m_p, SPACE)) ++m_p;
    }
    bool at_end()
    {
        space();
        return m_p == m_end;
    }
    // The closing brace of a nested message.
    bool close()
    {
        space();
        if (m_p == m_end || *m_p != '}') return false;
        ++m_p;
        return true;
    }
    bool at_close()
    {
        space();
        return m_p != m_end && *m_p == '}';
    }
    // After a field name `attr`: the common form of a value,
    // ` { name: "N" sym: "V" }` with single blanks and strings in double
    // quotes, read in one pass into `out`. False, with nothing read, for
    // any other form (the general reading takes it then).
    bool plain_setting(fitbundle_view::SETTING& out)
    {
        const char* p = m_p;
        const auto literal = [&](std::string_view text) {
            if (static_cast<std::size_t>(m_end - p) < text.size() || std::memcmp(p, text.data(), text.size()) != 0)
                return false;
            p += text.size();
            return true;
        };
        const auto quoted = [&](std::string_view& value) {
            const char* start = p;
            while (p != m_end && *p != '"' && is(*p, PLAIN)) ++p;
            if (p == m_end || *p != '"') return false;
            value = std::string_view(start, static_cast<std::size_t>(p - start));
            ++p;
            return true;
        };
        std::string_view name, value;
        if (!literal(" { name: \"") || !quoted(name) || !literal(" sym: \"") || !quoted(value) || !literal(" }"))
            return false;
        out.name = name;
        out.has_name = true;
        out.value = value;
        out.value_case = fitbundle_view::SETTING::SYM;
        m_p = p;
        return true;
    }
    // A field name: an identifier.
    bool name(std::string_view& out)
    {
        space();
        if (m_p == m_end || !is_letter(*m_p)) return false;
        const char* start = m_p;
        while (m_p != m_end && is_word(*m_p)) ++m_p;
        out = std::string_view(start, static_cast<std::size_t>(m_p - start));
        return true;
    }
    // The start of a message value: an optional colon, then `{`.
    bool open()
    {
        space();
        if (m_p != m_end && *m_p == ':') {
            ++m_p;
            space();
        }
        if (m_p == m_end || *m_p != '{') return false;
        ++m_p;
        return true;
    }
    // `: "text"`: one quoted string of printable ASCII without escapes,
    // not followed by another string (adjacent strings are joined by the
    // text parser).
    bool string(std::string_view& out)
    {
        if (!colon()) return false;
        if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) return false;
        const char quote = *m_p++;
        const char* start = m_p;
        while (m_p != m_end && *m_p != quote && is(*m_p, PLAIN)) ++m_p;
        if (m_p == m_end || *m_p != quote) return false;
        out = std::string_view(start, static_cast<std::size_t>(m_p - start));
        ++m_p;
        space();
        return m_p == m_end || (*m_p != '"' && *m_p != '\'');
    }
    // `: true` and the other identifiers the text parser takes for a
    // boolean.
    bool boolean(bool& out)
    {
        if (!colon()) return false;
        std::string_view word;
        if (!name(word)) return false;
        if (word == "true" || word == "True" || word == "t") {
            out = true;
        } else if (word == "false" || word == "False" || word == "f") {
            out = false;
        } else {
            return false;
        }
        return true;
    }
    // `: 123` or `: -123`: decimal, no leading zero, at most 18 digits (no
    // overflow), the sign directly before the digits, and no letter, digit
    // or point after them (the tokenizer's number rules).
    bool int64(std::int64_t& out)
    {
        if (!colon()) return false;
        const bool negative = m_p != m_end && *m_p == '-';
        if (negative) ++m_p;
        const char* start = m_p;
        std::int64_t v = 0;
        while (m_p != m_end && is_digit(*m_p)) {
            if (m_p - start == 18) return false;
            v = v * 10 + (*m_p++ - '0');
        }
        const auto digits = m_p - start;
        if (digits == 0 || (digits > 1 && *start == '0')) return false;
        if (m_p != m_end && (is_word(*m_p) || *m_p == '.')) return false;
        out = negative ? -v : v;
        return true;
    }

private:
    bool colon()
    {
        space();
        if (m_p == m_end || *m_p != ':') return false;
        ++m_p;
        space();
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// Each singular field at most once: a bit per field number.
class ONCE {
public:
    bool take(int number)
    {
        const std::uint32_t bit = std::uint32_t{1} << number;
        if (m_seen & bit) return false;
        m_seen |= bit;
        return true;
    }

private:
    std::uint32_t m_seen = 0;
};

// The fields of one message up to its closing brace (`nested`) or the end
// of the text, each read by `field(name, once)`, which answers false for a
// field it does not take.
template <class FIELD>
bool read_message(SCANNER& s, bool nested, FIELD field)
{
    ONCE once;
    std::string_view name;
    while (nested ? !s.at_close() : !s.at_end())
        if (!s.name(name) || !field(name, once)) return false;
    return !nested || s.close();
}

// A string field's value: `given` marks it.
bool string_field(SCANNER& s, bool& given, std::string_view& out)
{
    given = true;
    return s.string(out);
}

bool read_setting(SCANNER& s, fitbundle_view::SETTING& out)
{
    return read_message(s, true, [&](std::string_view field, ONCE& once) {
        if (named(field, "name")) return once.take(1) && string_field(s, out.has_name, out.name);
        // A oneof: one member, once.
        if (named(field, "sym") || named(field, "bits")) {
            out.value_case = named(field, "sym") ? fitbundle_view::SETTING::SYM : fitbundle_view::SETTING::BITS;
            return once.take(2) && s.string(out.value);
        }
        if (named(field, "unused")) {
            out.has_unused = true;
            return once.take(4) && s.boolean(out.unused);
        }
        return named(field, "used_mask") && once.take(5) && string_field(s, out.has_used_mask, out.used_mask);
    });
}

bool read_rpi(SCANNER& s, fitbundle_view::RPI_SETTING& out)
{
    return read_message(s, true, [&](std::string_view field, ONCE& once) {
        if (named(field, "element")) {
            out.has_element = true;
            return once.take(1) && s.int64(out.element);
        }
        if (!named(field, "bit")) return false;
        out.has_bit = true;
        return once.take(2) && s.boolean(out.bit);
    });
}

}  // namespace

bool read_instance(std::string_view body, fitbundle_view::INSTANCE& out)
{
    out.clear();
    SCANNER s(body);
    return read_message(s, false, [&](std::string_view field, ONCE& once) {
        if (named(field, "attr")) {
            fitbundle_view::SETTING& a = out.add_attr();
            return s.plain_setting(a) || (s.open() && read_setting(s, a));
        }
        if (named(field, "name")) return once.take(1) && string_field(s, out.has_name, out.name);
        if (named(field, "type")) return once.take(2) && string_field(s, out.has_type, out.type);
        if (named(field, "parent")) return once.take(4) && string_field(s, out.has_parent, out.parent);
        if (named(field, "path_element")) return once.take(5) && string_field(s, out.has_path_element, out.path_element);
        return named(field, "rpi") && s.open() && read_rpi(s, out.add_rpi());
    });
}

bool read_sector(std::string_view body, fitbundle_view::SECTOR& out)
{
    out.clear();
    SCANNER s(body);
    return read_message(s, false, [&](std::string_view field, ONCE& once) {
        if (named(field, "instance")) return s.string(out.instance.emplace_back());
        if (named(field, "name")) return once.take(1) && string_field(s, out.has_name, out.name);
        return named(field, "name2") && once.take(2) && string_field(s, out.has_name2, out.name2);
    });
}

bool parse_instance(std::string_view body, fitbundle::INSTANCE& out)
{
    thread_local fitbundle_view::INSTANCE view;
    if (!read_instance(body, view)) return false;
    view.to_message(out);
    return true;
}

bool parse_sector(std::string_view body, fitbundle::SECTOR& out)
{
    thread_local fitbundle_view::SECTOR view;
    if (!read_sector(body, view)) return false;
    view.to_message(out);
    return true;
}

}  // namespace fitbundle_text
