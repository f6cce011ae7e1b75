#pragma once
// DURL path patterns: which registered pattern a query matches, and the
// pieces of the query that the pattern's placeholders captured.
//
// A pattern is text in which "~" and one letter is a placeholder naming a
// tokenizer of the process-wide tokenizer map ("~I" a run of decimal
// digits, "~S" everything up to the next "/", "~A" everything left); every
// other character must equal the query's character there (bytes,
// case-sensitive). A match succeeds only when query and pattern end
// together, so every successful match scores the query's whole length and
// the set's dispatch keeps the first of equal matches.
//
// Each placeholder appends one entry to both token lists of the match: a
// text placeholder its text and -1, an integer placeholder an empty text
// and its value.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The result of matching one query against one pattern.
class ASM2_IMATCH {
public:
    virtual ~ASM2_IMATCH() = default;

    // -1: no match; otherwise the number of query characters consumed.
    std::int32_t score = -1;
    std::vector<std::string> strings;
    std::vector<std::int32_t> integers;
};

class ASM2_MATCH final : public ASM2_IMATCH {
public:
    ASM2_MATCH() = default;
};

// What runs when a pattern wins (or when none does).
class ASM2_IACTION {
public:
    virtual ~ASM2_IACTION() = default;
    virtual void execute(ASM2_IMATCH& match) = 0;
};

// Reads one placeholder's text at the cursor. Stateless.
class ASM2_ITOKENIZER {
public:
    virtual ~ASM2_ITOKENIZER() = default;
    // The placeholder letter.
    virtual char get_key() const = 0;
    // Reads the query at `cursor`, moves the cursor past what it consumed and
    // appends to `match`. False when the text there is no token of this kind
    // (the attempt then fails; nothing is appended).
    virtual bool tokenize(const char*& cursor, ASM2_IMATCH& match) const = 0;
};

// 'I': the longest run of decimal digits, no sign, converted as atoi does;
// no digit, or a value past the signed 32-bit range, is no token.
class ASM2_TOKENIZER_INTEGER final : public ASM2_ITOKENIZER {
public:
    char get_key() const override { return 'I'; }
    bool tokenize(const char*& cursor, ASM2_IMATCH& match) const override;
};

// 'S': everything up to, not including, the next "/" or the end (maybe
// empty).
class ASM2_TOKENIZER_ALL_BUT_SLASH final : public ASM2_ITOKENIZER {
public:
    char get_key() const override { return 'S'; }
    bool tokenize(const char*& cursor, ASM2_IMATCH& match) const override;
};

// 'A': everything left, slashes included (maybe empty).
class ASM2_TOKENIZER_ALL final : public ASM2_ITOKENIZER {
public:
    char get_key() const override { return 'A'; }
    bool tokenize(const char*& cursor, ASM2_IMATCH& match) const override;
};

class ASM2_IPATTERN;

class ASM2_ITOKENIZER_MAP {
public:
    virtual ~ASM2_ITOKENIZER_MAP() = default;
    // Matches one pattern and leaves the outcome in the pattern's match,
    // which the caller has reset. A "~" at the end of the pattern, or before
    // a letter the map does not hold, is the internal error
    // "Illegal Pattern: %s" once matching reaches it.
    virtual void match(const char* query, ASM2_IPATTERN& pattern) const = 0;
};

// Tokenizers by letter (not owned).
class ASM2_TOKENIZER_MAP : public ASM2_ITOKENIZER_MAP {
public:
    // Stores the tokenizer under its letter, replacing one already there.
    void add(const ASM2_ITOKENIZER& tokenizer) { m_tokenizers[tokenizer.get_key()] = &tokenizer; }
    void match(const char* query, ASM2_IPATTERN& pattern) const override;

private:
    std::map<char, const ASM2_ITOKENIZER*> m_tokenizers;
};

// The map with its three tokenizers as members, added in the order
// INTEGER, ALL, ALL_BUT_SLASH.
class ASM2_DTOKENIZER_MAP final : public ASM2_TOKENIZER_MAP {
public:
    ASM2_DTOKENIZER_MAP();
    ASM2_DTOKENIZER_MAP(const ASM2_DTOKENIZER_MAP&) = delete;
    ASM2_DTOKENIZER_MAP& operator=(const ASM2_DTOKENIZER_MAP&) = delete;

private:
    ASM2_TOKENIZER_INTEGER m_integer;
    ASM2_TOKENIZER_ALL m_all;
    ASM2_TOKENIZER_ALL_BUT_SLASH m_all_but_slash;
};

// The process-wide map, built when the library is loaded (start-up step 5)
// and gone when it is unloaded.
const ASM2_ITOKENIZER_MAP& asm2_tokenizer_map();

class ASM2_IPATTERN {
public:
    virtual ~ASM2_IPATTERN() = default;
    virtual const std::string& get_pattern() const = 0;
    // The result of the last attempt; its tokens stay until the next one.
    virtual ASM2_IMATCH& get_match() = 0;
};

class ASM2_PATTERN final : public ASM2_IPATTERN {
public:
    ASM2_PATTERN(std::string pattern, ASM2_IACTION* action, const ASM2_ITOKENIZER_MAP& map)
        : m_pattern(std::move(pattern)), m_action(action), m_map(&map)
    {
    }

    const std::string& get_pattern() const override { return m_pattern; }
    ASM2_IMATCH& get_match() override { return m_match; }
    ASM2_IACTION* get_action() const { return m_action; }
    const ASM2_ITOKENIZER_MAP& get_map() const { return *m_map; }

private:
    std::string m_pattern;
    ASM2_MATCH m_match;
    ASM2_IACTION* m_action;             // not owned
    const ASM2_ITOKENIZER_MAP* m_map;  // not owned
};

class ASM2_IPATTERN_SET {
public:
    virtual ~ASM2_IPATTERN_SET() = default;
    // Appends a pattern (a copy of the text, not checked here) with its
    // action (not owned), matched through the process-wide map.
    virtual void add_pattern(const char* pattern, ASM2_IACTION* action) = 0;
    // Sets or replaces the action run when no pattern matches (not owned).
    virtual void set_no_match_action(ASM2_IACTION* action) = 0;
    // Tries every pattern in registration order; the first of the best
    // matches runs its action with its match: true. Without a match the
    // no-match action, if any, runs with an empty match: false. An action
    // must not dispatch into its own set.
    virtual bool dispatch(const char* query) = 0;
};

class ASM2_PATTERN_SET final : public ASM2_IPATTERN_SET {
public:
    void add_pattern(const char* pattern, ASM2_IACTION* action) override;
    void set_no_match_action(ASM2_IACTION* action) override { m_no_match = action; }
    bool dispatch(const char* query) override;

private:
    ASM2_IACTION* m_no_match = nullptr;  // not owned
    std::vector<ASM2_PATTERN> m_patterns;
};

// A new empty set, owned by the caller.
ASM2_IPATTERN_SET* asm2_create_ipattern_set();
