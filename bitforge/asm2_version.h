#pragma once
// The version texts that name the software writing a file (the SOF and the
// region files put the product version text into what they write).

class ASM2_IVERSION {
public:
    virtual ~ASM2_IVERSION() = default;
    // The product name, a blank and the version text.
    virtual const char* product_version_text() const = 0;
    // The host's full version; with installed patches followed by
    // " Patches " and their names joined by ",".
    virtual const char* version_text() const = 0;
};

#include <memory>

// The process-wide version object: built on first use from the host's
// version texts, never changed and kept until the process ends.
ASM2_IVERSION* asm2_get_iversion();

// A version object built now from the host's version texts (what
// asm2_get_iversion builds on first use).
std::unique_ptr<ASM2_IVERSION> asm2_make_version();
