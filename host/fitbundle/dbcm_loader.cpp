#include "fitbundle/dbcm_loader.h"

#include "fitbundle/design_text.h"
#include "fitbundle/design_view.h"
#include "fitbundle/design_wire.h"
#include "fitbundle/fitbundle_design.pb.h"
#include "pathworks/pathworks.h"
#include "hostevents/hostevents.h"
#include "noticeboard/noticeboard.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace pb = google::protobuf;

namespace {

// The symbols a value may name in the "DBCM_SYM" namespace.
constexpr const char* kPrSymbols[] = {"BYPASS",   "BYPASS_HIGH", "FREEZE",    "FREEZE_RAM", "FREEZE_ROWCLK", "HSLP",
                                      "LATCHOFF", "LUTRAM",      "LUTRAM_PREV", "POWERDOWN", "PRECFG",        "STATIC"};

// Where a fault lies: a line of a text file, a byte offset of a binary one.
struct LOAD_ERROR {
    std::int64_t line;
    std::string message;
    std::string file;  // empty: the design file itself
    bool binary = false;  // set with `file`
};

class FIRST_ERROR : public pb::io::ErrorCollector {
public:
    void AddError(int line, pb::io::ColumnNumber, const std::string& message) override
    {
        if (!m_error) m_error = LOAD_ERROR{line + 1, msg_input_excerpt(message, 200), {}};
    }
    const std::optional<LOAD_ERROR>& error() const { return m_error; }

private:
    std::optional<LOAD_ERROR> m_error;
};

// Where a message of the file was written: its parse-info tree (text) or
// its fields' offsets (binary), its type, and the line or byte offset it
// starts at.
struct WHERE {
    const pb::TextFormat::ParseInfoTree* tree;
    const fitbundle_wire::OFFSETS* offsets;
    const pb::Descriptor* type;
    std::int64_t line;

    // The line or offset of field `name` (element `index` of a repeated
    // field); this message's own when the field was not written.
    std::int64_t at(const char* name, int index = -1) const
    {
        if (!tree && !offsets) return line;
        const pb::FieldDescriptor* f = type->FindFieldByName(name);
        if (!f) return line;
        if (offsets) {
            if (f->is_repeated() && index < 0) return line;
            auto it = offsets->fields.find(f->number());
            const auto k = static_cast<std::size_t>(f->is_repeated() ? index : 0);
            return it != offsets->fields.end() && k < it->second.size() ? it->second[k] : line;
        }
        pb::TextFormat::ParseLocation loc = tree->GetLocation(f, f->is_repeated() ? index : -1);
        return loc.line >= 0 ? loc.line + 1 : line;
    }
    WHERE nested(const char* name, int index = -1) const
    {
        const pb::FieldDescriptor* f = type->FindFieldByName(name);
        if (!tree && !offsets) return WHERE{nullptr, nullptr, f->message_type(), line};
        const std::int64_t l = at(name, index);
        if (offsets) {
            auto it = offsets->nested.find({f->number(), f->is_repeated() ? index : 0});
            return WHERE{nullptr, it == offsets->nested.end() ? nullptr : &it->second, f->message_type(), l};
        }
        return WHERE{tree->GetTreeForNested(f, f->is_repeated() ? index : -1), nullptr, f->message_type(), l};
    }
};

[[noreturn]] void fail(std::int64_t line, std::string message) { throw LOAD_ERROR{line, std::move(message), {}}; }

// Input quoted in a message, capped so a refusal never repeats a huge text.
std::string quoted(std::string_view s) { return "\"" + msg_input_excerpt(s) + "\""; }

VSYM bcm(std::string_view text) { return VSYM::use(VSYM_BCM_NAMESPACE, text); }

// The namespace of the path elements that differ from their instance's
// name (kept apart from the instance names of "BCM").
VSYM_NAMESPACE dbcm_path_namespace()
{
    static const VSYM_NAMESPACE ns = VSYM::use_namespace("DBCM_PATH");
    return ns;
}

bool decode_hex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// The parsed messages of a design live in an arena of large blocks mapped
// from the system, so they go back to it whole once the design is built
// instead of staying resident as freed heap.
void* map_block(std::size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}
void unmap_block(void* p, std::size_t size) { ::munmap(p, size); }

// A file's bytes: a regular file mapped read-only (its pages come from the
// system's file cache as they are, neither copied nor zero-filled first),
// or, when it cannot be mapped, read into a buffer that is not filled
// before it is read into.
class FILE_BYTES {
public:
    FILE_BYTES() = default;
    FILE_BYTES(const FILE_BYTES&) = delete;
    FILE_BYTES& operator=(const FILE_BYTES&) = delete;
    ~FILE_BYTES() { unmap(); }

    std::string_view view() const
    {
        return m_mapped ? std::string_view(m_mapped, m_size) : std::string_view(m_data.get(), m_size);
    }

    // Reads the whole file at `path`. Only a regular file of at most
    // kDbcmMaxDesignBytes is read (a device, a pipe or a larger file is
    // refused before anything is mapped or allocated); refusal() then says
    // why, naming the file. The file is mapped read-only; one that cannot
    // be mapped is read in one piece, and on to its end when it grows
    // meanwhile, up to the bound.
    bool read(const std::string& path)
    {
        unmap();
        m_size = 0;
        m_capacity = 0;
        m_data.reset();
        std::uint64_t size = 0;
        // Closed on every path, a buffer that cannot be mapped included.
        const std::unique_ptr<std::FILE, CLOSE> file(fio_open_input_file(path, kDbcmMaxDesignBytes, size, m_refusal));
        std::FILE* const f = file.get();
        if (!f) return false;
        if (size > 0) {
            // Within the bound, the whole file is read ahead in one go.
            void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                             ::fileno(f), 0);
            if (p != MAP_FAILED) {
                m_mapped = static_cast<const char*>(p);
                m_size = static_cast<std::size_t>(size);
                return true;
            }
            reserve(static_cast<std::size_t>(size));
            m_size = std::fread(m_data.get(), 1, m_capacity, f);
        }
        std::clearerr(f);
        char more[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(more, 1, sizeof more, f)) > 0) {
            if (m_size + got > kDbcmMaxDesignBytes) {
                m_refusal = path + ": grew past the " + std::to_string(kDbcmMaxDesignBytes) + " bytes read at most";
                return false;
            }
            if (m_size + got > m_capacity)
                reserve(std::min<std::size_t>(std::max(m_size + got, m_capacity * 2), kDbcmMaxDesignBytes));
            std::memcpy(m_data.get() + m_size, more, got);
            m_size += got;
        }
        return !std::ferror(f);
    }
    const std::string& refusal() const { return m_refusal; }

private:
    void unmap()
    {
        if (m_mapped) ::munmap(const_cast<char*>(m_mapped), m_size);
        m_mapped = nullptr;
    }

    // Room for `capacity` bytes, mapped from the system in huge pages where
    // it takes them: reading into fresh memory and through it is then one
    // page fault per 2 MiB.
    void reserve(std::size_t capacity)
    {
        BUFFER data(static_cast<char*>(map_block(capacity)), UNMAP{capacity});
        dbcm_advise_huge_pages(data.get(), capacity);
        if (m_size) std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    struct CLOSE {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct UNMAP {
        std::size_t size;
        void operator()(char* p) const { unmap_block(p, size); }
    };
    using BUFFER = std::unique_ptr<char[], UNMAP>;
    const char* m_mapped = nullptr;  // the mapped file, when it is one
    BUFFER m_data{nullptr, UNMAP{0}};
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::string m_refusal;
};

// Where the fields of a parsed file were written, recorded on request:
// lines of a text file, offsets of a binary one.
struct LOCATIONS {
    pb::TextFormat::ParseInfoTree tree;
    fitbundle_wire::OFFSETS offsets;
};

// The top of a parsed file, with its fields' locations when they were
// recorded.
WHERE top_of(bool binary, const LOCATIONS* where)
{
    if (binary) return WHERE{nullptr, where ? &where->offsets : nullptr, fitbundle::DESIGN::descriptor(), 0};
    return WHERE{where ? &where->tree : nullptr, nullptr, fitbundle::DESIGN::descriptor(), 1};
}

// Parses a design file in either form; with `where`, recording where each
// field was written (a parse error names its line or offset either way).
std::optional<LOAD_ERROR> parse_design(std::string_view bytes, bool binary, fitbundle::DESIGN& out,
                                       LOCATIONS* where)
{
    if (binary) {
        if (std::optional<fitbundle_wire::FAULT> f =
                fitbundle_wire::check(bytes, fitbundle::DESIGN::descriptor(), where ? &where->offsets : nullptr))
            return LOAD_ERROR{f->offset, msg_input_excerpt(f->message, 200), {}};
        if (out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
        return LOAD_ERROR{0, "cannot parse the design", {}};
    }
    FIRST_ERROR errors;
    pb::TextFormat::Parser parser;
    parser.RecordErrorsTo(&errors);
    // The binary form's bound, so neither form nests the loader's
    // recursion deeper.
    parser.SetRecursionLimit(fitbundle_wire::kMaxDepth);
    if (where) parser.WriteLocationsTo(&where->tree);
    // (The parser refuses a text of more than INT_MAX bytes by its own
    // message when given it as a string.)
    pb::io::ArrayInputStream input(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ? parser.ParseFromString(std::string(bytes), &out)
                                                          : parser.Parse(&input, &out))
        return std::nullopt;
    return errors.error().value_or(LOAD_ERROR{1, "cannot parse the design", {}});
}


pb::ArenaOptions parse_arena_options()
{
    pb::ArenaOptions o;
    o.start_block_size = std::size_t{1} << 16;
    o.max_block_size = std::size_t{1} << 22;
    o.block_alloc = map_block;
    o.block_dealloc = unmap_block;
    return o;
}

// A text design split at its top level: the bodies of its "instance" and
// "sector" messages (views of the text), so the bulk of a design is parsed
// one message at a time, and the rest of the text.
struct TEXT_PIECES {
    std::vector<std::string_view> instances;
    std::vector<std::string_view> sectors;
    std::string rest;
};

// The first of `{}<>"'#` in [p, end); `end` when none: 16 bytes at a time
// where the processor compares them at once.
const char* next_special(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), less = _mm_set1_epi8('<'),
                  more = _mm_set1_epi8('>'), quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\''),
                  hash = _mm_set1_epi8('#');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, more))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, apostrophe)),
                         _mm_cmpeq_epi8(v, hash)));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    static constexpr std::array<bool, 256> kSpecial = [] {
        std::array<bool, 256> t{};
        for (const char c : std::string_view("{}<>\"'#")) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    while (p != end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// The first of `quote`, a backslash or a line end in [p, end); `end` when
// none: 16 bytes at a time where the processor compares them at once.
const char* next_in_string(const char* p, const char* end, char quote)
{
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote), backslash = _mm_set1_epi8('\\'), line = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(v, line));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && *p != quote && *p != '\\' && *p != '\n') ++p;
    return p;
}

// The index of the delimiter that closes the one at `open` ({ or <, either
// closed by } or >), comments and quoted strings skipped; npos when none
// does or a string is not closed on its line.
std::size_t matching_close(std::string_view text, std::size_t open)
{
    const char* p = text.data() + open;
    const char* const end = text.data() + text.size();
    int depth = 0;
    for (;;) {
        p = next_special(p, end);
        if (p == end) return std::string_view::npos;
        const char c = *p;
        if (c == '#') {
            p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!p) return std::string_view::npos;
        } else if (c == '"' || c == '\'') {
            for (++p;; ++p) {
                p = next_in_string(p, end, c);
                if (p == end || *p == '\n') return std::string_view::npos;
                if (*p == c) break;
                if (end - p < 2) return std::string_view::npos;
                ++p;  // the escaped character
            }
        } else if (c == '{' || c == '<') {
            ++depth;
        } else if (--depth == 0) {
            return static_cast<std::size_t>(p - text.data());
        }
        ++p;
    }
}

// Splits a text design into TEXT_PIECES. Comments and quoted strings are
// skipped. A message is taken out only where a field may start (at the
// start, after a value, a closed message or a separator after them), so
// the rest parses exactly when the whole text does, given that each body
// parses alone. False (the caller parses the whole text) for a list at the
// top level, for anything else than `instance { ... }`, `instance: { ... }`
// or the same with < > (and so for sectors), and for unbalanced
// delimiters.
bool split_text(std::string_view text, TEXT_PIECES& out)
{
    const std::size_t n = text.size();
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    // The index after the comment or string starting at i; i when none
    // starts there; npos for an unterminated string.
    auto skip_comment_or_string = [&](std::size_t i) -> std::size_t {
        if (text[i] == '#') {
            const std::size_t end = text.find('\n', i);
            return end == std::string_view::npos ? n : end + 1;
        }
        if (text[i] != '"' && text[i] != '\'') return i;
        const char quote = text[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            if (text[j] == '\\') {
                ++j;
            } else if (text[j] == quote) {
                return j + 1;
            } else if (text[j] == '\n') {
                return std::string::npos;
            }
        }
        return std::string::npos;
    };
    auto skip_space = [&](std::size_t i) -> std::size_t {
        while (i < n) {
            if (std::isspace(static_cast<unsigned char>(text[i]))) {
                ++i;
            } else if (text[i] == '#') {
                i = skip_comment_or_string(i);
            } else {
                break;
            }
        }
        return i;
    };
    out.rest.clear();
    out.instances.clear();
    out.sectors.clear();
    // What the last token at the top level was: the end of a field (or the
    // start), a colon, a minus sign, a field name, anything else.
    enum class LAST { FIELD_END, COLON, MINUS, NAME, OTHER };
    LAST last = LAST::FIELD_END;
    std::size_t copied = 0;
    int depth = 0;
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        const std::size_t after = skip_comment_or_string(i);
        if (after == std::string::npos) return false;
        if (after != i) {
            if (depth == 0 && c != '#') last = LAST::FIELD_END;  // a string value
            i = after;
            continue;
        }
        if (c == '{' || c == '<') {
            ++depth;
        } else if (c == '}' || c == '>') {
            if (--depth < 0) return false;
            if (depth == 0) last = LAST::FIELD_END;
        } else if (depth == 0 && c == '[') {
            return false;
        } else if (depth == 0 && is_word(c)) {
            std::size_t j = i;
            while (j < n && is_word(text[j])) ++j;
            const std::string_view word(text.data() + i, j - i);
            std::vector<std::string_view>* pieces =
                word == "instance" ? &out.instances : word == "sector" ? &out.sectors : nullptr;
            if (!pieces || last != LAST::FIELD_END) {
                // After a colon or a sign, a value; else a field name.
                last = last == LAST::COLON || last == LAST::MINUS ? LAST::FIELD_END : LAST::NAME;
                i = j;
                continue;
            }
            std::size_t k = skip_space(j);
            if (k < n && text[k] == ':') k = skip_space(k + 1);
            if (k >= n || (text[k] != '{' && text[k] != '<')) return false;
            const std::size_t e = matching_close(text, k);
            if (e == std::string_view::npos || text[e] != (text[k] == '{' ? '}' : '>')) return false;
            out.rest.append(text.substr(copied, i - copied));
            out.rest.push_back('\n');  // the rest keeps its tokens apart
            pieces->emplace_back(text.data() + k + 1, e - k - 1);
            copied = e + 1;
            i = e + 1;
            last = LAST::FIELD_END;
            continue;
        } else if (depth == 0) {
            // A separator after a field keeps its end.
            last = c == ':'                                                    ? LAST::COLON
                   : c == '-'                                                  ? LAST::MINUS
                   : (c == ';' || c == ',') && last == LAST::FIELD_END ? LAST::FIELD_END
                                                                               : LAST::OTHER;
        }
        ++i;
    }
    if (depth != 0) return false;
    out.rest.append(text.substr(copied));
    return true;
}

// Swallows the parse errors of an instance parsed alone: the whole text is
// parsed again to report them.
class QUIET_ERRORS : public pb::io::ErrorCollector {
public:
    void AddError(int, pb::io::ColumnNumber, const std::string&) override {}
};

// Thrown when an instance of a split text does not parse alone: the whole
// text is parsed instead.
struct SPLIT_REFUSED {};

// The text parser for the top-level messages of a split text: errors
// swallowed (the whole text is parsed again to report them), nesting
// bounded one level below the design's top, as in the whole text.
struct PIECE_PARSER {
    PIECE_PARSER()
    {
        parser.RecordErrorsTo(&quiet);
        parser.SetRecursionLimit(fitbundle_wire::kMaxDepth - 1);
    }
    // Parses the body of one top-level message of a split text by
    // protobuf's text parser (for a body the fast reader declines); false
    // when it does not take it either.
    bool parse(std::string_view body, pb::Message& out)
    {
        if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
        pb::io::ArrayInputStream input(body.data(), static_cast<int>(body.size()));
        return parser.Parse(&input, &out);
    }

    QUIET_ERRORS quiet;
    pb::TextFormat::Parser parser;
};

std::string folder_of(const std::string& file)
{
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

// Builds a design from the parsed file, checking every reference.
class DBCM_LOADER {
public:
    // Without `locate` the messages carry no locations (every line names the
    // top); a caller that catches an error loads again with them.
    DBCM_LOADER(const fitbundle::DESIGN& in, const WHERE& top, const std::string& file, DBCM_DESIGN& out, bool locate)
        : m_in(in), m_top(top), m_file(file), m_out(out), m_locate(locate)
    {
    }
    // The design's instances, when they are not in `in`: the bytes of each
    // (binary form), parsed one at a time as they are loaded, so the parsed
    // form of only one instance exists at a time.
    void take_instances(const std::vector<std::string_view>* bytes, bool text = false)
    {
        m_instance_bytes = bytes;
        m_instance_text = text;
    }
    // The same for the design's sectors (their bodies or bytes are read
    // one at a time, in place).
    void take_sectors(const std::vector<std::string_view>* bytes) { m_sector_bytes = bytes; }

    void run()
    {
        if (m_in.device().empty()) fail(m_top.line, "the design names no device");
        m_out.device.m_name = m_in.device();
        m_out.part = m_in.part();
        if (m_in.has_intents_from()) {
            load_intents_file(m_in.intents_from(), m_top.at("intents_from"));
            m_out.intents_file = folder_of(m_file) + m_in.intents_from();
        }
        if (m_in.has_routing_graph()) {
            check_plain_name("routing_graph", m_in.routing_graph(), m_top.at("routing_graph"));
            m_out.routing_graph_file = folder_of(m_file) + m_in.routing_graph();
        }
        load_intents(m_in, m_top);
        load_instances();
        load_sectors();
        load_routing_elements();
        if (m_in.has_crf_network()) load_crf_network();
        load_vsections();
        load_hpsio();
        if (m_in.has_pr_regions()) m_out.chip.m_pr = load_regions(m_in.pr_regions(), m_top.nested("pr_regions"), true);
        if (m_in.has_asd_regions())
            m_out.chip.m_asd = load_regions(m_in.asd_regions(), m_top.nested("asd_regions"), false);
        load_project();
        load_lenders();
    }

private:
    // Intents of another file of the same folder; only a plain file name is
    // taken, so a design cannot reach files elsewhere.
    // Only a plain file name is taken, so a design cannot reach files
    // elsewhere.
    static void check_plain_name(const char* field, const std::string& name, std::int64_t line)
    {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\\') != std::string::npos)
            fail(line, std::string(field) + " takes a file name of the same folder, not " + quoted(name));
    }

    void load_intents_file(const std::string& name, std::int64_t line)
    {
        check_plain_name("intents_from", name, line);
        std::string path = folder_of(m_file) + name;
        FILE_BYTES bytes;
        // The folder is the caller's; only the name comes from the file.
        if (!bytes.read(path))
            fail(line, bytes.refusal().empty()
                           ? "cannot open intents file \"" + folder_of(m_file) + msg_input_excerpt(name) + "\""
                           : "intents file " + bytes.refusal());
        fitbundle::DESIGN in;
        const bool binary = fitbundle_wire::is_binary(path, bytes.view());
        auto where = m_locate ? std::make_unique<LOCATIONS>() : nullptr;
        const WHERE top = top_of(binary, where.get());
        try {
            if (std::optional<LOAD_ERROR> e = parse_design(bytes.view(), binary, in, where.get())) throw *e;
            std::vector<const pb::FieldDescriptor*> fields;
            in.GetReflection()->ListFields(in, &fields);
            for (const pb::FieldDescriptor* f : fields)
                if (f->name() != "intent")
                    fail(top.at(f->name().c_str(), 0), "an intents file holds intents only, not " + f->name());
            load_intents(in, top);
        } catch (LOAD_ERROR& e) {
            if (e.file.empty()) {
                e.file = path;
                e.binary = binary;
            }
            throw;
        }
    }

    void load_intents(const fitbundle::DESIGN& design, const WHERE& top)
    {
        for (int i = 0; i < design.intent_size(); ++i) {
            WHERE w = top.nested("intent", i);
            const fitbundle::INTENT& in = design.intent(i);
            if (in.name().empty()) fail(w.line, "intent without a block type name");
            DBCM_INTENT intent = load_intent(in, w);
            if (m_out.device.m_intent_index.count(intent.name.id()))
                fail(w.line, "second intent for block type " + quoted(in.name()));
            DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(intent);
            std::unordered_set<std::string> flat_names;
            std::unordered_set<std::uint32_t> names;
            for (const DBCM_ATTRIBUTE& a : flat.get_attributes())
                if (!flat_names.insert(a.flat_name).second || !names.insert(a.name.id()).second)
                    fail(w.line, "intent " + quoted(in.name()) + " has two attributes named " + quoted(a.name.cname()));
            m_out.device.m_intent_index.emplace(intent.name.id(), m_out.device.m_intents.size());
            m_out.device.m_intents.push_back(std::move(intent));
            m_flat.emplace(m_out.device.m_intents.back().name.id(), std::move(flat));
        }
    }

    DBCM_INTENT load_intent(const fitbundle::INTENT& in, const WHERE& w)
    {
        DBCM_INTENT intent;
        intent.name = bcm(in.name());
        intent.shares_path = in.shares_path();
        for (int i = 0; i < in.attribute_size(); ++i)
            intent.attributes.push_back(load_attribute(in.attribute(i), w.nested("attribute", i)));
        for (int i = 0; i < in.sub_size(); ++i) {
            WHERE sw = w.nested("sub", i);
            if (in.sub(i).name().empty()) fail(sw.line, "sub-intent without a name");
            intent.subs.push_back(load_intent(in.sub(i), sw));
        }
        return intent;
    }

    DBCM_ATTRIBUTE load_attribute(const fitbundle::ATTRIBUTE& in, const WHERE& w)
    {
        if (in.name().empty()) fail(w.line, "attribute without a name");
        DBCM_ATTRIBUTE a;
        a.name = bcm(in.name());
        a.flat_name = in.has_flat_name() ? in.flat_name() : in.name();
        a.rtl_name = in.has_rtl_name() ? in.rtl_name() : a.flat_name;
        a.kind = in.kind() == fitbundle::ATTRIBUTE::BITVEC ? DBCM_ATTRIBUTE::KIND_BITVEC : DBCM_ATTRIBUTE::KIND_ENUM;
        a.category = in.category() == fitbundle::ATTRIBUTE::LENT ? DBCM_ATTRIBUTE::CAT_LENT : DBCM_ATTRIBUTE::CAT_NORMAL;
        a.pr_related = in.pr_related();
        std::unordered_set<std::string> seen;
        for (int i = 0; i < in.value_size(); ++i) {
            const fitbundle::VALUE& v = in.value(i);
            WHERE vw = w.nested("value", i);
            if (v.name().empty()) fail(vw.line, "value without a name");
            if (!seen.insert(v.name()).second) fail(vw.line, "second value " + quoted(v.name()));
            DBCM_ATTRIBUTE::VALUE value{bcm(v.name()), {}};
            for (int k = 0; k < v.pr_symbol_size(); ++k) {
                const std::string& s = v.pr_symbol(k);
                if (std::find(std::begin(kPrSymbols), std::end(kPrSymbols), s) == std::end(kPrSymbols))
                    fail(vw.at("pr_symbol", k), "unknown PR symbol " + quoted(s));
                value.pr_symbols.push_back(VSYM::use(dbcm_sym_namespace(), s));
            }
            a.values.push_back(std::move(value));
        }
        if (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC) {
            if (in.width() == 0) fail(w.line, "bit-vector attribute " + quoted(in.name()) + " without a width");
            if (in.width() > DBCM_MAX_BITVEC_WIDTH)
                fail(w.at("width"), "width of " + quoted(in.name()) + " above " + std::to_string(DBCM_MAX_BITVEC_WIDTH));
            m_bitvec_bits += in.width();
            if (m_bitvec_bits > DBCM_MAX_BITVEC_TOTAL)
                fail(w.at("width"), "width of " + quoted(in.name()) + ": the design's bit-vector attributes hold more than " +
                                        std::to_string(DBCM_MAX_BITVEC_TOTAL) + " bits together");
            if (in.value_size() != 0) fail(w.at("value", 0), "bit-vector attribute " + quoted(in.name()) + " with values");
            a.width = in.width();
            a.default_bits = VTL_BOOL_VECTOR(a.width);
            if (in.has_default_value()) {
                if (!dbcm_parse_bits(in.default_value(), a.default_bits) || a.default_bits.size() != a.width)
                    fail(w.at("default_value"), "default of " + quoted(in.name()) + " is not a string of " +
                                                    std::to_string(a.width) + " bits");
            }
        } else {
            if (in.has_width()) fail(w.at("width"), "enumeration attribute " + quoted(in.name()) + " with a width");
            if (in.has_default_value()) {
                if (in.default_value().empty()) fail(w.at("default_value"), "empty default value");
                if (!in.value().empty() && !seen.count(in.default_value()))
                    fail(w.at("default_value"), "default " + quoted(in.default_value()) + " is not a value of " +
                                                    quoted(in.name()));
                a.default_symbol = bcm(in.default_value());
            }
        }
        return a;
    }

    const DBCM_FLAT_INTENT* flat_intent(VSYM type) const
    {
        auto it = m_flat.find(type.id());
        return it == m_flat.end() ? nullptr : &it->second;
    }

    int instance_id(std::string_view name, std::int64_t line)
    {
        // Sectors mostly list instances in file order: the instance after
        // the one found last is compared as text before the pool is asked
        // (names are unique, so a match is the instance the pool would give).
        const auto next = static_cast<std::size_t>(m_next_instance);
        const auto& instances = m_out.chip.m_instances;
        if (next < instances.size() && !name.empty() && name == instances[next].name.cname()) {
            ++m_next_instance;
            return static_cast<int>(next);
        }
        const int* found = m_out.chip.m_by_name.find(VSYM::find(VSYM_BCM_NAMESPACE, name).id());
        if (name.empty() || !found) fail(line, "unknown instance " + quoted(name));
        m_next_instance = *found + 1;
        return *found;
    }

    void load_instances()
    {
        DBCM_CHIP& chip = m_out.chip;
        DBCM_TREE& tree = m_out.device.m_tree;
        const int count = m_instance_bytes ? static_cast<int>(m_instance_bytes->size()) : m_in.instance_size();
        fitbundle_view::INSTANCE in;  // reused: reading into it again allocates nothing
        fitbundle::INSTANCE one;      // a text body the fast reader declines, parsed
        PIECE_PARSER text_parser;
        // Without locations, every instance's and every value's WHERE is
        // the same: found once.
        const bool located = m_top.tree || m_top.offsets;
        const WHERE unlocated = located ? m_top : m_top.nested("instance");
        const WHERE unlocated_attr = located ? m_top : unlocated.nested("attr");
        // Room for every instance up front: no table regrows (and leaves
        // freed blocks behind) while the instances are read.
        tree.m_parent.reserve(static_cast<std::size_t>(count));
        tree.m_element.reserve(static_cast<std::size_t>(count));
        tree.m_children.reserve(static_cast<std::size_t>(count));
        chip.m_by_name.reserve(static_cast<std::size_t>(count));
        chip.m_instances.reserve(static_cast<std::size_t>(count));
        auto advise = [](const auto& v) { dbcm_advise_huge_pages(v.data(), v.capacity() * sizeof(v[0])); };
        advise(tree.m_parent);
        advise(tree.m_element);
        advise(tree.m_children);
        advise(chip.m_instances);
        for (int i = 0; i < count; ++i) {
            read_part(m_instance_bytes, i, m_instance_bytes ? nullptr : &m_in.instance(i), "instance",
                      fitbundle_text::read_instance, fitbundle_wire::read_instance, in, one, text_parser);
            const WHERE w = located ? m_top.nested("instance", i) : unlocated;
            if (in.name.empty()) fail(w.line, "instance without a name");
            if (in.type.empty()) fail(w.line, "instance " + quoted(in.name) + " without a type");
            DBCM_INSTANCE_DATA d;
            d.name = bcm(in.name);
            d.type = known_symbol(m_last_type, in.type);
            d.id = i;
            if (chip.m_by_name.contains(d.name.id())) fail(w.line, "second instance named " + quoted(in.name));
            d.parent = in.has_parent ? instance_id(in.parent, w.at("parent")) : DBCM_TREE::INVALID;
            const DBCM_FLAT_INTENT* flat = flat_intent(d.type);
            // The values go to the end of a chunk of the chip's store that
            // has room for all of them (its arrays never move).
            DBCM_VALUE_STORE::CHUNK& values = chip.m_values.room_for(in.nattr);
            const std::size_t first = values.values.size();
            const std::size_t first_position = values.position.size();
            // Only an instance of many values gets an index by name; a few
            // are found by a walk over their names.
            m_index_values = in.nattr > DBCM_INSTANCE_DATA::kWalkedValues;
            ++m_stamp;
            for (std::size_t k = 0; k < in.nattr; ++k)
                load_setting(in, k, located ? w.nested("attr", static_cast<int>(k)) : unlocated_attr, flat, values,
                             first);
            if (m_index_values) {
                // (Names interned in the order instances list them come sorted.)
                const auto from = values.position.begin() + static_cast<std::ptrdiff_t>(first_position);
                if (!std::is_sorted(from, values.position.end())) std::sort(from, values.position.end());
                d.position = values.position.data() + first_position;
            }
            d.values = values.values.data() + first;
            d.order = values.order.data() + first;
            d.nvalues = static_cast<std::uint32_t>(values.values.size() - first);
            for (std::size_t k = 0; k < in.nrpi; ++k) {
                if (!d.rpi.m_bits.emplace(in.rpi[k].element, in.rpi[k].bit).second)
                    fail(w.at("rpi", static_cast<int>(k)),
                         "second RPI setting of element " + std::to_string(in.rpi[k].element));
            }

            tree.m_parent.push_back(d.parent);
            tree.m_element.push_back(in.has_path_element ? VSYM::use(dbcm_path_namespace(), in.path_element) : d.name);
            tree.m_children.emplace_back();
            if (d.parent == DBCM_TREE::INVALID)
                tree.m_top.push_back(i);
            else
                tree.m_children[static_cast<std::size_t>(d.parent)].push_back(i);
            chip.m_by_name.emplace(d.name.id(), i);
            chip.m_instances.push_back(std::move(d));
        }
    }

    // Reads top-level message `i` of a field that is read one message at a
    // time (instances, sectors) into `view`: from its text body (by the fast
    // reader, else by protobuf's text parser into `one`; a body neither
    // takes ends the split load), from its binary bytes (bytes the reader
    // declines hold a fault that the located load names), or, without
    // `parts`, from the parsed design's message `parsed`.
    template <class VIEW, class MESSAGE>
    void read_part(const std::vector<std::string_view>* parts, int i, const MESSAGE* parsed, const char* what,
                   bool (*text_fast)(std::string_view, VIEW&), bool (*binary)(std::string_view, VIEW&), VIEW& view,
                   MESSAGE& one, PIECE_PARSER& text_parser)
    {
        if (!parts) {
            view.assign(*parsed);
            return;
        }
        const std::string_view bytes = (*parts)[static_cast<std::size_t>(i)];
        if (!m_instance_text) {
            if (!binary(bytes, view)) fail(m_top.line, std::string(what) + " " + std::to_string(i) + " cannot be parsed");
            return;
        }
        if (text_fast(bytes, view)) return;
        one.Clear();
        if (!text_parser.parse(bytes, one)) throw SPLIT_REFUSED{};
        view.assign(one);
    }

    void load_setting(const fitbundle_view::INSTANCE& inst, std::size_t k, const WHERE& w,
                      const DBCM_FLAT_INTENT* flat, DBCM_VALUE_STORE::CHUNK& d, std::size_t first)
    {
        const fitbundle_view::SETTING& s = inst.attr[k];
        if (s.name.empty()) fail(w.line, "attribute value without a name");
        // Instances of a type mostly list the same attributes in the same
        // order: the name at this position in the instance before is
        // compared as text before the pool is asked, and its place in the
        // intent and its values are known from then.
        if (k >= m_positions.size()) m_positions.resize(k + 1);
        POSITION& p = m_positions[k];
        const VSYM name = known_symbol(p.name, s.name);
        // Attribute names seen in this instance: a stamp per symbol id, so
        // the check allocates nothing per instance.
        if (name.id() >= m_seen.size()) m_seen.resize(std::max<std::size_t>(name.id() + 1, m_seen.size() * 2), 0);
        if (m_seen[name.id()] == m_stamp) fail(w.line, "second value of " + quoted(s.name));
        m_seen[name.id()] = m_stamp;
        if (flat && (p.flat != flat || p.looked_up != name)) {
            p.flat = flat;
            p.looked_up = name;
            p.index = flat->get_attribute_index(name);
            p.values.clear();
            if (p.index >= 0)
                for (const DBCM_ATTRIBUTE::VALUE& x : flat->get_attribute(p.index).values)
                    p.values.push_back(KNOWN{x.name, x.name.cname()});
        }
        DBCM_VALUE& v = d.values.emplace_back();
        switch (s.value_case) {
        case fitbundle_view::SETTING::SYM:
            if (s.value.empty()) fail(w.at("sym"), "empty value of " + quoted(s.name));
            v.symbol = value_symbol(s.value, flat ? p.values : kNoValues);
            break;
        case fitbundle_view::SETTING::BITS:
            v.is_bitvec = true;
            if (s.value.empty() || !dbcm_parse_bits(s.value, v.bits))
                fail(w.at("bits"), "value of " + quoted(s.name) + " is not a bit string");
            break;
        default:
            fail(w.line, "attribute " + quoted(s.name) + " has neither sym nor bits");
        }
        if (s.has_unused) {
            if (v.is_bitvec) fail(w.at("unused"), "unused applies to enumeration values only");
            v.used = !s.unused;
        }
        if (s.has_used_mask) {
            if (!v.is_bitvec) fail(w.at("used_mask"), "used_mask applies to bit vectors only");
            if (!dbcm_parse_bits(s.used_mask, v.used_mask) || v.used_mask.size() != v.bits.size())
                fail(w.at("used_mask"), "used_mask of " + quoted(s.name) + " is not a string of " +
                                            std::to_string(v.bits.size()) + " bits");
        }
        if (flat) {
            const int h = p.index;
            if (h < 0)
                fail(w.line, "block type " + quoted(inst.type) + " has no attribute " + quoted(s.name));
            const DBCM_ATTRIBUTE& a = flat->get_attribute(h);
            if (v.is_bitvec != (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC))
                fail(w.line, "attribute " + quoted(s.name) + (v.is_bitvec ? " takes a value name" : " takes bits"));
            if (v.is_bitvec && v.bits.size() != a.width)
                fail(w.at("bits"), "attribute " + quoted(s.name) + " takes " + std::to_string(a.width) +
                                       " bits, not " + std::to_string(v.bits.size()));
            if (!v.is_bitvec && !a.values.empty() &&
                std::none_of(a.values.begin(), a.values.end(),
                             [&](const DBCM_ATTRIBUTE::VALUE& x) { return x.name == v.symbol; }))
                fail(w.at("sym"), quoted(s.value) + " is not a value of " + quoted(s.name));
        }
        if (m_index_values) d.position.emplace_back(name.id(), static_cast<std::uint32_t>(d.values.size() - 1 - first));
        d.order.push_back(name);
    }

    // A symbol found last with its text, to compare the next text with.
    struct KNOWN {
        VSYM symbol;
        std::string_view text;  // the pool's, valid for the process's life
    };

    // The symbol of `text`: `last`'s when it names it, else the pool's,
    // which becomes `last`. (With host events on, every use is asked of the
    // pool, which records it.)
    static VSYM known_symbol(KNOWN& last, std::string_view text)
    {
        if (last.symbol.is_null() || text != last.text || host_events_enabled()) {
            last.symbol = bcm(text);
            last.text = last.symbol.cname();
        }
        return last.symbol;
    }

    // An enumeration value's symbol: one of the attribute's listed values
    // when the text names it (a few short comparisons), else the pool's.
    static VSYM value_symbol(std::string_view text, const std::vector<KNOWN>& values)
    {
        if (!host_events_enabled())
            for (const KNOWN& x : values)
                if (text == x.text) return x.symbol;
        return bcm(text);
    }

    // What load_setting keeps per position of an instance's values: the
    // attribute named there last, and its place and values in the intent
    // it was last looked up in.
    struct POSITION {
        KNOWN name;
        const DBCM_FLAT_INTENT* flat = nullptr;
        VSYM looked_up;  // the name `index` and `values` are of
        int index = -1;
        std::vector<KNOWN> values;
    };
    static inline const std::vector<KNOWN> kNoValues;

    void load_sectors()
    {
        std::unordered_set<std::string_view> names;  // views of the sectors' own names
        // The sector of each instance listed so far, -1 for none.
        std::vector<int> owner(m_out.chip.m_instances.size(), -1);
        const int count = m_sector_bytes ? static_cast<int>(m_sector_bytes->size()) : m_in.sector_size();
        fitbundle_view::SECTOR in;  // reused
        fitbundle::SECTOR one;      // a text body the fast reader declines, parsed
        PIECE_PARSER text_parser;
        m_out.chip.m_sectors.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            read_part(m_sector_bytes, i, m_sector_bytes ? nullptr : &m_in.sector(i), "sector",
                      fitbundle_text::read_sector, fitbundle_wire::read_sector, in, one, text_parser);
            WHERE w = m_top.nested("sector", i);
            if (in.name.empty()) fail(w.line, "sector without a name");
            if (names.count(in.name)) fail(w.line, "second sector named " + quoted(in.name));
            DBCM_SECTOR s;
            s.m_name = in.name;
            s.m_name2 = in.name2.empty() ? VSYM() : bcm(in.name2);
            s.m_instances.reserve(in.instance.size());
            s.m_instance_ids.reserve(in.instance.size());
            for (std::size_t k = 0; k < in.instance.size(); ++k) {
                const int at = static_cast<int>(k);
                int id = instance_id(in.instance[k], w.at("instance", at));
                int& sector = owner[static_cast<std::size_t>(id)];
                if (sector >= 0)
                    fail(w.at("instance", at), "instance " + quoted(in.instance[k]) + " is already in sector " +
                                                   quoted(m_out.chip.m_sectors[static_cast<std::size_t>(sector)].m_name));
                sector = i;
                // The instance's own symbol: the name was just found as it.
                s.m_instances.push_back(m_out.chip.m_instances[static_cast<std::size_t>(id)].name);
                s.m_instance_ids.push_back(id);
            }
            // (The sectors never move: room for all was made first.)
            m_out.chip.m_sectors.push_back(std::move(s));
            names.insert(m_out.chip.m_sectors.back().m_name);
        }
    }

    void load_routing_elements()
    {
        for (int i = 0; i < m_in.routing_element_size(); ++i) {
            const fitbundle::ROUTING_ELEMENT& in = m_in.routing_element(i);
            WHERE w = m_top.nested("routing_element", i);
            DBCM_ROUTING_ELEMENT e;
            e.id = in.id();
            e.instance_id = in.instance().empty() ? DBCM_TREE::INVALID : instance_id(in.instance(), w.at("instance"));
            e.uid = in.uid();
            e.signal = in.signal();
            if (!m_out.device.m_elements.emplace(e.id, std::move(e)).second)
                fail(w.line, "second routing element " + std::to_string(in.id()));
        }
    }

    // The network's links must lie inside the node array and agree with
    // each other, and the walk from the root must reach every node exactly
    // once, so that a pre-order walk of it always ends.
    void load_crf_network()
    {
        const fitbundle::CRF_NETWORK& in = m_in.crf_network();
        const WHERE w = m_top.nested("crf_network");
        DBCM_CRF_NETWORK net;
        net.root = in.root();
        const auto n = static_cast<std::int32_t>(in.node_size());
        auto inside = [n](std::int32_t i) { return i == -1 || (i >= 0 && i < n); };
        auto node_line = [&w](std::int32_t i) { return w.at("node", i); };
        if (!inside(net.root)) fail(w.at("root"), "root " + std::to_string(net.root) + " is not a node of the network");
        for (std::int32_t i = 0; i < n; ++i) {
            const fitbundle::CRF_NODE& x = in.node(i);
            const std::int64_t line = node_line(i);
            for (const auto& [name, link] : {std::pair<const char*, std::int32_t>{"first_child", x.first_child()},
                                             {"next_sibling", x.next_sibling()},
                                             {"parent", x.parent()}})
                if (!inside(link))
                    fail(line, std::string(name) + " " + std::to_string(link) + " of node " + std::to_string(i) +
                                   " is not a node of the network");
            net.nodes.push_back(DBCM_CRF_NETWORK::NODE{x.graph_index(), x.first_child(), x.next_sibling(), x.parent()});
        }
        for (std::int32_t i = 0; i < n; ++i) {
            const DBCM_CRF_NETWORK::NODE& x = net.nodes[static_cast<std::size_t>(i)];
            if (x.first_child != -1 && net.nodes[static_cast<std::size_t>(x.first_child)].parent != i)
                fail(node_line(i), "the first child of node " + std::to_string(i) + " has another parent");
            if (x.next_sibling != -1 && net.nodes[static_cast<std::size_t>(x.next_sibling)].parent != x.parent)
                fail(node_line(i), "the next sibling of node " + std::to_string(i) + " has another parent");
        }
        if (net.root != -1) {
            const DBCM_CRF_NETWORK::NODE& r = net.nodes[static_cast<std::size_t>(net.root)];
            if (r.parent != -1 || r.next_sibling != -1)
                fail(node_line(net.root), "the root node " + std::to_string(net.root) + " has a parent or a sibling");
        }
        // The pre-order walk, stopping at the first node reached twice.
        std::vector<bool> reached(static_cast<std::size_t>(n), false);
        std::int32_t b = net.root;
        while (b != -1) {
            if (reached[static_cast<std::size_t>(b)])
                fail(node_line(b), "node " + std::to_string(b) + " is reached twice from the root");
            reached[static_cast<std::size_t>(b)] = true;
            const DBCM_CRF_NETWORK::NODE& x = net.nodes[static_cast<std::size_t>(b)];
            if (x.first_child != -1) {
                b = x.first_child;
                continue;
            }
            // The parent links agree with the child and sibling links, so
            // this climbs through nodes already reached.
            while (b != -1 && net.nodes[static_cast<std::size_t>(b)].next_sibling == -1)
                b = net.nodes[static_cast<std::size_t>(b)].parent;
            if (b != -1) b = net.nodes[static_cast<std::size_t>(b)].next_sibling;
        }
        for (std::int32_t i = 0; i < n; ++i)
            if (!reached[static_cast<std::size_t>(i)])
                fail(node_line(i), "node " + std::to_string(i) + " is not reached from the root");
        m_out.crf_network = std::move(net);
    }

    void load_vsections()
    {
        if (m_in.no_vsection_store()) {
            if (m_in.vsection_size() != 0) fail(m_top.at("vsection", 0), "sections for a chip without a section store");
            return;
        }
        m_out.chip.m_vsections = std::make_unique<DBCM_VSECTIONS>();
        for (int i = 0; i < m_in.vsection_size(); ++i) {
            const fitbundle::VSECTION& in = m_in.vsection(i);
            WHERE w = m_top.nested("vsection", i);
            if (in.name().empty()) fail(w.line, "section without a name");
            std::string data;
            switch (in.data_case()) {
            case fitbundle::VSECTION::kText:
                data = in.text();
                break;
            case fitbundle::VSECTION::kHex:
                if (!decode_hex(in.hex(), data)) fail(w.at("hex"), "section " + quoted(in.name()) + ": bad hex data");
                break;
            case fitbundle::VSECTION::kOptions:
                if (!in.options().SerializeToString(&data)) fail(w.at("options"), "options cannot be serialised");
                break;
            default:
                break;
            }
            m_out.chip.m_vsections->add(in.name(), in.group(), in.type(), std::move(data), !in.disabled());
        }
    }

    void load_hpsio()
    {
        if (!m_in.has_hpsio()) return;
        WHERE w = m_top.nested("hpsio");
        m_out.hpsio_uib = m_in.hpsio().uib();
        for (int i = 0; i < m_in.hpsio().sector_size(); ++i) {
            const fitbundle::HPSIO_SECTOR& in = m_in.hpsio().sector(i);
            std::int64_t line = w.at("sector", i);
            if (in.x0() > 0xFFFF || in.x1() > 0xFFFF) fail(line, "HPS IO sector coordinates above 65535");
            if (in.units() < -1) fail(line, "HPS IO units below -1");
            m_out.hpsio.push_back(DBCM_HPSIO_SECTOR{in.x0(), in.x1(), in.units()});
        }
    }

    // A region's name is its identity: a PR partition's names its mask
    // files, and an ASD region's reads as its region id ("root" is 0,
    // anything else is read as a decimal number: leading white space and a
    // sign taken, reading up to the first other character). Two regions of
    // one set never share a name, two ASD regions never share an id, and an
    // ASD id is never negative.
    static void check_region_names(const fitbundle::REGION_SET& in, const WHERE& w, bool pr)
    {
        std::unordered_map<std::string_view, int> names;  // name -> region
        std::map<long long, int> ids;                      // ASD id -> region
        for (int i = 0; i < in.region_size(); ++i) {
            const std::string& name = in.region(i).name();
            if (name.empty()) continue;  // refused with the region
            const std::int64_t line = w.nested("region", i).at("name");
            const auto [named, new_name] = names.emplace(name, i);
            if (!new_name)
                fail(line, std::string(pr ? "PR" : "ASD") + " regions " + std::to_string(named->second) + " and " +
                               std::to_string(i) + " are both named " + quoted(name));
            if (pr) continue;
            const std::optional<long long> id = asd_region_id(name);
            if (!id) fail(line, "ASD region " + quoted(name) + " is neither \"root\" nor a region id (a decimal number)");
            if (*id < 0) fail(line, "ASD region " + quoted(name) + " reads as the negative region id " + std::to_string(*id));
            const auto [same, new_id] = ids.emplace(*id, i);
            if (!new_id)
                fail(line, "ASD regions " + quoted(in.region(same->second).name()) + " and " + quoted(name) +
                               " both read as region id " + std::to_string(*id));
        }
    }

    // The id an ASD region's name reads as; none when it holds no number
    // or one beyond 32 bits.
    static std::optional<long long> asd_region_id(const std::string& name)
    {
        if (name == "root") return 0;
        std::size_t i = 0;
        while (i < name.size() && (name[i] == ' ' || (name[i] >= '\t' && name[i] <= '\r'))) ++i;
        bool negative = false;
        if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
        if (i == name.size() || name[i] < '0' || name[i] > '9') return std::nullopt;
        long long number = 0;
        for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
            number = number * 10 + (name[i] - '0');
            if (number > 0x80000000LL) return std::nullopt;
        }
        if (!negative && number > 0x7FFFFFFFLL) return std::nullopt;
        return negative ? -number : number;
    }

    std::unique_ptr<DBCM_REGIONS> load_regions(const fitbundle::REGION_SET& in, const WHERE& w, bool pr)
    {
        auto set = std::make_unique<DBCM_REGIONS>();
        check_region_names(in, w, pr);
        for (int i = 0; i < in.region_size(); ++i) {
            const fitbundle::REGION& r = in.region(i);
            WHERE rw = w.nested("region", i);
            if (r.name().empty()) fail(rw.line, "region without a name");
            DBCM_REGIONS::REGION region;
            region.name = r.name();
            for (int k = 0; k < r.block_size(); ++k) {
                instance_id(r.block(k), rw.at("block", k));
                region.blocks.push_back(bcm(r.block(k)));
            }
            region.routing_elements.assign(r.routing_element().begin(), r.routing_element().end());
            for (int k = 0; k < r.power_tile_size(); ++k) {
                instance_id(r.power_tile(k), rw.at("power_tile", k));
                region.power_tiles.push_back(bcm(r.power_tile(k)).id());
            }
            if (r.has_revision()) {
                if (!pr) fail(rw.at("revision"), "region " + quoted(r.name()) + " of an ASD set has a revision record");
                region.revision = load_revision(r.revision(), rw.nested("revision"));
                region.has_revision = true;
            }
            for (int k = 0; k < r.routing_block_size(); ++k) {
                const fitbundle::ROUTING_BLOCK& b = r.routing_block(k);
                WHERE bw = rw.nested("routing_block", k);
                instance_id(b.instance(), bw.at("instance"));
                DBCM_REGIONS::ROUTING_BLOCK block{bcm(b.instance()), {}};
                for (int j = 0; j < b.path_size(); ++j) {
                    if (b.path(j) > 0xFFFF) fail(bw.at("path", j), "routing path value above 65535");
                    block.path.push_back(static_cast<std::uint16_t>(b.path(j)));
                }
                region.routing_blocks.push_back(std::move(block));
            }
            for (int k = 0; k < r.vector_size(); ++k) region.vectors.push_back(load_vector(r.vector(k), rw.nested("vector", k)));
            set->m_regions.push_back(std::move(region));
        }
        for (int k = 0; k < in.eram_init_block_size(); ++k) {
            instance_id(in.eram_init_block(k), w.at("eram_init_block", k));
            set->m_eram_init.push_back(bcm(in.eram_init_block(k)));
        }
        return set;
    }

    DBCM_REGIONS::REVISION load_revision(const fitbundle::REVISION& in, const WHERE& w)
    {
        DBCM_REGIONS::REVISION r;
        r.debug_files = in.debug_files();
        r.base_mask_file = in.base_mask_file();
        r.base_sof_file = in.base_sof_file();
        r.pr_bitstream_ids.assign(in.pr_bitstream_id().begin(), in.pr_bitstream_id().end());
        r.pr_bitstream_id_text = in.pr_bitstream_id_text();
        auto bytes = [&](const char* field, const std::string& hex, std::string& out) {
            if (!decode_hex(hex, out)) fail(w.at(field), std::string(field) + ": bad hex data");
        };
        bytes("pr_options", in.pr_options(), r.pr_options);
        bytes("design_hash", in.design_hash(), r.design_hash);
        bytes("prpof_hash", in.prpof_hash(), r.prpof_hash);
        if (in.hierarchy_flag_size() > 3)
            fail(w.at("hierarchy_flag", 3), "a revision record has three hierarchy flags, not " +
                                                 std::to_string(in.hierarchy_flag_size()));
        for (int k = 0; k < in.hierarchy_flag_size(); ++k) r.hierarchy_flags[static_cast<std::size_t>(k)] = in.hierarchy_flag(k);
        r.skip = in.skip();
        r.reserved = in.reserved();
        r.cmsf = in.cmsf();
        return r;
    }

    DBCM_REGIONS::VECTOR load_vector(const fitbundle::VECTOR& in, const WHERE& w)
    {
        int id = instance_id(in.instance(), w.at("instance"));
        VSYM type = m_out.chip.m_instances[static_cast<std::size_t>(id)].type;
        const DBCM_FLAT_INTENT* flat = flat_intent(type);
        if (!flat) fail(w.line, "block type " + quoted(type.cname()) + " of " + quoted(in.instance()) + " has no intent");
        // A setting names its attribute by position in the sorted names
        // (sorted once per block type).
        std::vector<std::string>& sorted = m_sorted_names[type.id()];
        if (sorted.empty()) {
            for (int h = 0; h < flat->get_nattributes(); ++h) sorted.emplace_back(flat->get_attribute_name(h));
            std::sort(sorted.begin(), sorted.end());
        }
        DBCM_REGIONS::VECTOR v{bcm(in.instance()), {}};
        for (int k = 0; k < in.setting_size(); ++k) {
            const fitbundle::VECTOR_SETTING& s = in.setting(k);
            WHERE sw = w.nested("setting", k);
            auto it = std::lower_bound(sorted.begin(), sorted.end(), s.attribute());
            if (it == sorted.end() || *it != s.attribute())
                fail(sw.at("attribute"), "block type " + quoted(type.cname()) + " has no attribute " + quoted(s.attribute()));
            const auto position = static_cast<std::size_t>(it - sorted.begin());
            if (position >= DBCM_MAX_VECTOR_ATTRIBUTES)
                fail(sw.at("attribute"), "attribute " + quoted(s.attribute()) + " of block type " + quoted(type.cname()) +
                                             " is number " + std::to_string(position) + " of its sorted names; a vector "
                                             "setting names only the first " + std::to_string(DBCM_MAX_VECTOR_ATTRIBUTES));
            DBCM_REGIONS::SETTING setting;
            setting.attribute = static_cast<std::uint16_t>(position);
            for (int j = 0; j < s.value_size(); ++j) {
                if (s.value(j).empty()) fail(sw.at("value", j), "empty value name");
                setting.values.insert(bcm(s.value(j)));
            }
            v.settings.push_back(std::move(setting));
        }
        return v;
    }

    void load_project()
    {
        const fitbundle::PROJECT& in = m_in.project();
        DBCM_PROJECT_DATA& p = m_out.project;
        if (in.legacy_flag() > 0xFF) fail(m_top.nested("project").at("legacy_flag"), "legacy_flag above 255");
        p.revision = in.revision();
        if (in.has_sof_file_name()) p.sof_file_name = in.sof_file_name();
        if (in.has_sof_path()) p.sof_path = in.sof_path();
        p.legacy_number = in.legacy_number();
        p.legacy_flag = static_cast<std::uint8_t>(in.legacy_flag());
        p.pofid = in.pofid();
        p.project_hash = in.project_hash();
        p.option_number = in.option_number();
        p.extra_number = in.extra_number();
        p.sof_tag = in.sof_tag();
        p.gzip = in.gzip();
        if (in.has_debug_text()) p.debug_text = in.debug_text();
        if (in.has_debug_files()) p.debug_files = in.debug_files();
        p.has_encrypted_ip = in.has_encrypted_ip();
        p.encrypted_ip_text = in.encrypted_ip().text();
        for (const std::string& core : in.encrypted_ip().core()) p.encrypted_ip_cores += core + ",";
    }

    void load_lenders()
    {
        for (int i = 0; i < m_in.lender_size(); ++i) {
            const fitbundle::LENDER& in = m_in.lender(i);
            WHERE w = m_top.nested("lender", i);
            instance_id(in.block(), w.at("block"));
            instance_id(in.lender(), w.at("lender"));
            if (!m_out.asm_data.m_lenders.emplace(bcm(in.block()).id(), bcm(in.lender())).second)
                fail(w.line, "second lender of " + quoted(in.block()));
        }
    }

    const fitbundle::DESIGN& m_in;
    WHERE m_top;
    const std::string& m_file;
    DBCM_DESIGN& m_out;
    std::unordered_map<std::uint32_t, DBCM_FLAT_INTENT> m_flat;
    std::unordered_map<std::uint32_t, std::vector<std::string>> m_sorted_names;  // block type -> attribute names
    std::uint64_t m_bitvec_bits = 0;  // widths of the bit-vector attributes so far
    const std::vector<std::string_view>* m_instance_bytes = nullptr;
    const std::vector<std::string_view>* m_sector_bytes = nullptr;
    bool m_instance_text = false;  // the instances' and sectors' bytes are text
    std::vector<std::uint32_t> m_seen;  // by attribute symbol id: the stamp of the last instance naming it
    bool m_index_values = false;        // the instance being read gets an index of its values by name
    std::uint32_t m_stamp = 0;
    KNOWN m_last_type;                // the type of the instance before
    int m_next_instance = 0;          // the instance after the one instance_id found last
    std::vector<POSITION> m_positions;  // by position: what the instances before named there
    bool m_locate;
};

namespace {

std::string error_text(const LOAD_ERROR& e, const std::string& file, bool binary)
{
    const bool in_binary = e.file.empty() ? binary : e.binary;
    return (e.file.empty() ? file : e.file) + (in_binary ? ": byte " : ":") + std::to_string(e.line) + ": " + e.message;
}

// The first error of the design, found again with every field's location
// recorded so it names its line or offset (the fast load records none).
std::string locate_error(std::string_view bytes, bool binary, const std::string& file)
{
    fitbundle::DESIGN in;
    LOCATIONS where;
    DBCM_DESIGN design;
    design.file = file;
    try {
        if (std::optional<LOAD_ERROR> e = parse_design(bytes, binary, in, &where)) throw *e;
        DBCM_LOADER(in, top_of(binary, &where), file, design, true).run();
    } catch (const LOAD_ERROR& e) {
        return error_text(e, file, binary);
    }
    return file + (binary ? ": byte 0" : ":1") + ": cannot load the design";
}

}  // namespace

namespace {

// A text design whose instances are parsed one at a time: null when the
// text cannot be split so, or an instance does not parse alone (the caller
// parses the whole text). A fault the loader finds is thrown.
std::unique_ptr<DBCM_DESIGN> parse_split_text(std::string_view bytes, const std::string& file)
{
    TEXT_PIECES pieces;
    if (!split_text(bytes, pieces)) return nullptr;
    auto design = std::make_unique<DBCM_DESIGN>();
    design->file = file;
    pb::Arena arena(parse_arena_options());
    auto* in = pb::Arena::CreateMessage<fitbundle::DESIGN>(&arena);
    if (parse_design(pieces.rest, false, *in, nullptr)) return nullptr;
    // The rest holds no instance and no sector: the loader reads them from
    // their bodies, one at a time.
    DBCM_LOADER loader(*in, top_of(false, nullptr), file, *design, false);
    loader.take_instances(&pieces.instances, true);
    loader.take_sectors(&pieces.sectors);
    try {
        loader.run();
    } catch (const SPLIT_REFUSED&) {
        return nullptr;
    }
    return design;
}

}  // namespace

namespace {

std::unique_ptr<DBCM_DESIGN> parse_bytes(std::string_view bytes, const std::string& file, std::string& error)
{
    const bool binary = fitbundle_wire::is_binary(file, bytes);
    if (!binary) {
        try {
            if (std::unique_ptr<DBCM_DESIGN> split = parse_split_text(bytes, file)) return split;
        } catch (const LOAD_ERROR&) {
            error = locate_error(bytes, binary, file);
            return nullptr;
        }
    }
    auto design = std::make_unique<DBCM_DESIGN>();
    design->file = file;
    try {
        pb::Arena arena(parse_arena_options());
        auto* in = pb::Arena::CreateMessage<fitbundle::DESIGN>(&arena);
        // The binary form's instances and sectors, the bulk of a design, are
        // read one at a time by the loader; the rest of the file here.
        std::vector<std::string_view> instances;
        std::vector<std::string_view> sectors;
        std::string rest;
        if (binary) {
            if (std::optional<fitbundle_wire::FAULT> f = fitbundle_wire::check_split(
                    bytes, fitbundle::DESIGN::descriptor(), fitbundle::DESIGN::kInstanceFieldNumber, instances,
                    fitbundle::DESIGN::kSectorFieldNumber, sectors, rest))
                throw LOAD_ERROR{f->offset, f->message, {}};
        }
        if (std::optional<LOAD_ERROR> e = parse_design(binary ? std::string_view(rest) : bytes, binary, *in, nullptr)) {
            error = error_text(*e, file, binary);
            return nullptr;
        }
        DBCM_LOADER loader(*in, top_of(binary, nullptr), file, *design, false);
        if (binary) {
            loader.take_instances(&instances);
            loader.take_sectors(&sectors);
        }
        loader.run();
    } catch (const LOAD_ERROR&) {
        design.reset();
        error = locate_error(bytes, binary, file);
        return nullptr;
    }
    return design;
}

}  // namespace

std::unique_ptr<DBCM_DESIGN> dbcm_parse_design(const std::string& bytes, const std::string& file, std::string& error)
{
    return parse_bytes(bytes, file, error);
}

std::unique_ptr<DBCM_DESIGN> dbcm_load_design(const std::string& path, std::string& error)
{
    FILE_BYTES bytes;
    if (!bytes.read(path)) {
        const int reason = errno;
        error = bytes.refusal();
        if (error.empty()) error = path + ": cannot open the design file (" + std::strerror(reason) + ")";
        return nullptr;
    }
    return parse_bytes(bytes.view(), path, error);
}
