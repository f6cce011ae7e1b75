#include "fitbundle/design_text.h"

#include <cstdint>
#include <string>

namespace fitbundle_text {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_letter(c) || is_digit(c); }

// The tokens of the subset, over the text of one message body. Every
// reader returns false where the text leaves the subset.
class SCANNER {
public:
    explicit SCANNER(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // White space the tokenizer skips; comments and the rarer control
    // characters end the subset.
    void space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\t' || *m_p == '\r')) ++m_p;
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
    bool string(std::string& out)
    {
        if (!colon()) return false;
        if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) return false;
        const char quote = *m_p++;
        const char* start = m_p;
        while (m_p != m_end && *m_p != quote) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20 || c >= 0x7F || c == '\\') return false;
            ++m_p;
        }
        if (m_p == m_end) return false;
        out.assign(start, static_cast<std::size_t>(m_p - start));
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

bool read_setting(SCANNER& s, fitbundle::SETTING& out)
{
    return read_message(s, true, [&](std::string_view field, ONCE& once) {
        if (field == "name") return once.take(1) && s.string(*out.mutable_name());
        // A oneof: one member, once.
        if (field == "sym") return once.take(2) && s.string(*out.mutable_sym());
        if (field == "bits") return once.take(2) && s.string(*out.mutable_bits());
        bool v = false;
        if (field == "unused") {
            if (!once.take(4) || !s.boolean(v)) return false;
            out.set_unused(v);
            return true;
        }
        return field == "used_mask" && once.take(5) && s.string(*out.mutable_used_mask());
    });
}

bool read_rpi(SCANNER& s, fitbundle::RPI_SETTING& out)
{
    return read_message(s, true, [&](std::string_view field, ONCE& once) {
        if (field == "element") {
            std::int64_t v = 0;
            if (!once.take(1) || !s.int64(v)) return false;
            out.set_element(v);
            return true;
        }
        bool v = false;
        if (field != "bit" || !once.take(2) || !s.boolean(v)) return false;
        out.set_bit(v);
        return true;
    });
}

}  // namespace

bool parse_instance(std::string_view body, fitbundle::INSTANCE& out)
{
    out.Clear();
    SCANNER s(body);
    return read_message(s, false, [&](std::string_view field, ONCE& once) {
        if (field == "attr") return s.open() && read_setting(s, *out.add_attr());
        if (field == "name") return once.take(1) && s.string(*out.mutable_name());
        if (field == "type") return once.take(2) && s.string(*out.mutable_type());
        if (field == "parent") return once.take(4) && s.string(*out.mutable_parent());
        if (field == "path_element") return once.take(5) && s.string(*out.mutable_path_element());
        return field == "rpi" && s.open() && read_rpi(s, *out.add_rpi());
    });
}

bool parse_sector(std::string_view body, fitbundle::SECTOR& out)
{
    out.Clear();
    SCANNER s(body);
    return read_message(s, false, [&](std::string_view field, ONCE& once) {
        if (field == "instance") return s.string(*out.add_instance());
        if (field == "name") return once.take(1) && s.string(*out.mutable_name());
        return field == "name2" && once.take(2) && s.string(*out.mutable_name2());
    });
}

}  // namespace fitbundle_text
