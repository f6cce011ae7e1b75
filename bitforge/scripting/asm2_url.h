#pragma once
// The DURL printer: answers path queries on an output stream through one
// pattern set. For now its set holds no pattern, so every query prints the
// no-match text:
//
//   print(<query>) failed to find a matching pattern
//   Available Patterns:
//   See <address> for DURL examples
//
// and `print` answers false.
#include <ostream>

class ASM2_ISTATE;

class ASM2_IURL_PRINTER {
public:
    virtual ~ASM2_IURL_PRINTER() = default;
    // Dispatches the query with `out` as the current output: true when a
    // pattern matched and its operation ran, false when the no-match text
    // was printed.
    virtual bool print(std::ostream& out, const char* query) = 0;
};

// The help line's address of the DURL documentation.
extern const char* const kAsm2DurlHelpAddress;

// A printer over the scripting state (not owned); the caller owns it.
ASM2_IURL_PRINTER* asm2_url_printer_new(ASM2_ISTATE& state);
