#pragma once
// A type factory that has only a symbol table (which may be missing): for
// the parts that ask the type factory for nothing else.
#include "typevault/asmmdb.h"

#include <stdexcept>

class SYMBOLS_ONLY_FACTORY final : public ASMMDB_ITYPE_FACTORY {
public:
    explicit SYMBOLS_ONLY_FACTORY(const ASMMDB_SYMBOLS* symbols) : m_symbols(symbols) {}
    const ASMMDB_SYMBOLS* get_symbols() const override { return m_symbols; }
    const ASMMDB_ITYPE_BLOCKS& get_block_types() const override { unused(); }
    const ASMMDB_ITYPE_DEVICES& get_device_types() const override { unused(); }
    const ASMMDB_ITYPE_DEVICE* get_device_type(ASMMDB_SYMBOL) const override { unused(); }
    ASMMDB_SYMBOL get_family() const override { unused(); }
    ASMMDB_SYMBOL get_family(const char*) const override { unused(); }

private:
    [[noreturn]] static void unused() { throw std::logic_error("only the symbol table is asked for"); }
    const ASMMDB_SYMBOLS* m_symbols;
};
