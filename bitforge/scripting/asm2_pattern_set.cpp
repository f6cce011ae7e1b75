/*
 * Matches a query against registered patterns and runs the action of the best match. The dispatch
 * resets the match object inside each pattern, has the tokenizer map walk pattern and query side
 * by side, then compares the scores left there. Tokenizers advance the walk's query cursor and
 * append captures to that same match, so a failed attempt can leave captures behind and only the
 * score tells whether they count.
 */
#include "bitforge/scripting/asm2_pattern_set.h"

#include "support/module_support.h"

#include <cctype>
#include <limits>

bool ASM2_TOKENIZER_INTEGER::tokenize(const char*& cursor, ASM2_IMATCH& match) const
{
    const char* p = cursor;
    // atoi's value for every run that fits; a run past the range (atoi's
    // overflow is undefined) is no token.
    std::int64_t value = 0;
    // Once set, value stops growing, so a digit run of any length cannot overflow the 64 bits;
    // 2147483648 is the first value to set it.
    bool overflow = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (!overflow) {
            value = value * 10 + (*p - '0');
            overflow = value > std::numeric_limits<std::int32_t>::max();
        }
        ++p;
    }
    if (p == cursor || overflow) return false;
    cursor = p;
    match.strings.emplace_back();
    match.integers.push_back(static_cast<std::int32_t>(value));
    return true;
}

bool ASM2_TOKENIZER_ALL_BUT_SLASH::tokenize(const char*& cursor, ASM2_IMATCH& match) const
{
    const char* p = cursor;
    while (*p != '\0' && *p != '/') ++p;
    match.strings.emplace_back(cursor, p);
    match.integers.push_back(-1);
    cursor = p;
    return true;
}

bool ASM2_TOKENIZER_ALL::tokenize(const char*& cursor, ASM2_IMATCH& match) const
{
    const char* p = cursor;
    while (*p != '\0') ++p;
    match.strings.emplace_back(cursor, p);
    match.integers.push_back(-1);
    cursor = p;
    return true;
}

void ASM2_TOKENIZER_MAP::match(const char* query, ASM2_IPATTERN& pattern) const
{
    ASM2_IMATCH& result = pattern.get_match();
    const std::string& text = pattern.get_pattern();
    if (*query == '\0') {
        // Placeholders after the end of the query never run.
        result.score = text.empty() ? 0 : -1;
        return;
    }
    const char* q = query;
    const char* p = text.c_str();
    while (*p != '\0') {
        if (*p == '~') {
            const char letter = p[1];
            auto it = letter == '\0' ? m_tokenizers.end() : m_tokenizers.find(letter);
            if (it == m_tokenizers.end()) MODULE_INTERNAL_ERROR_F("Illegal Pattern: %s", text.c_str());
            if (!it->second->tokenize(q, result)) {
                result.score = -1;
                return;
            }
            p += 2;
        } else {
            if (*p != *q) {
                result.score = -1;
                return;
            }
            ++p;
            ++q;
        }
        // With pattern "a/~A" and query "a/", the query ends first, the placeholder is left over
        // and the score is -1.
        if (*q == '\0' || *p == '\0') break;
    }
    // Pattern "dev/~I" on query "dev/12" ends both together and scores 6.
    result.score = *q == '\0' && *p == '\0' ? static_cast<std::int32_t>(q - query) : -1;
}

ASM2_DTOKENIZER_MAP::ASM2_DTOKENIZER_MAP()
{
    // The map keeps the addresses of these members, so a copied object would point into its
    // source.
    add(m_integer);
    add(m_all);
    add(m_all_but_slash);
}

void ASM2_PATTERN_SET::add_pattern(const char* pattern, ASM2_IACTION* action)
{
    // A null pattern becomes the empty one, which matches only an empty query.
    m_patterns.emplace_back(pattern != nullptr ? pattern : "", action, asm2_tokenizer_map());
}

bool ASM2_PATTERN_SET::dispatch(const char* query)
{
    if (query == nullptr) query = "";
    std::int32_t best = -1;
    ASM2_PATTERN* winner = nullptr;
    for (ASM2_PATTERN& pattern : m_patterns) {
        ASM2_IMATCH& match = pattern.get_match();
        match.score = -1;
        match.strings.clear();
        match.integers.clear();
        pattern.get_map().match(query, pattern);
        // Starting at -1, the strict comparison shuts out failed attempts yet lets an empty match
        // win with 0.
        if (match.score > best) {
            best = match.score;
            winner = &pattern;
        }
    }
    // Each pattern owns its match, so later attempts leave the winner's captures intact. A winner
    // with a null action still counts as a match.
    if (winner != nullptr) {
        if (winner->get_action() != nullptr) winner->get_action()->execute(winner->get_match());
        return true;
    }
    if (m_no_match != nullptr) {
        ASM2_MATCH empty;
        m_no_match->execute(empty);
    }
    return false;
}

ASM2_IPATTERN_SET* asm2_create_ipattern_set() { return new ASM2_PATTERN_SET; }
