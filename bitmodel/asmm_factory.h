#pragma once
// The bit-model instance (ASMM_INSTANCE) and its assembler (ASMM_ASSEMBLER).
#include "bitmodel/asmm_a2bs.h"
#include "bitmodel/asmm_instance.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct THR_MUTEX;

class ASMM_ASSEMBLER final : public ASMM_IASSEMBLER {
public:
    // The external converter may be null (then attributes_to_bits_external
    // is an internal error).
    explicit ASMM_ASSEMBLER(ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* attributes_to_bits);
    ~ASMM_ASSEMBLER() override;
    ASMM_ASSEMBLER(const ASMM_ASSEMBLER&) = delete;
    ASMM_ASSEMBLER& operator=(const ASMM_ASSEMBLER&) = delete;

    // Ties the assembler to its instance and initialises both converters.
    void init(ASMM_IINSTANCE& instance);

    void attributes_to_bits(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                            bool check_defined) override;
    void attributes_to_bits_external(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits) override;
    void translate_bits(const ASMM_IBITS& from, ASMM_IBITS& to) override;
    void assemble(ASMMDB_SYMBOL uid, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& device) override;
    void assemble_sector(ASMMDB_SYMBOL uid, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& device,
                         ASMM_ISECTOR& sector) override;
    std::string get_conflict_report(const ASMM_IATTRIBUTES& attributes, const ASMM_IBITS& bits,
                                    const ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& device) const override;
    void set_bit_listener(ASMM_IBIT_LISTENER* listener) override { m_bit_listener = listener; }
    ASMM_IBIT_LISTENER* get_bit_listener() const override { return m_bit_listener; }

private:
    // One bit of a bit table with the addressable bit of the same name, and
    // what the store asks of that addressable bit, read once.
    struct BIT_MAP_ENTRY {
        const ASMMDB_ITYPE_BIT* bit;
        const ASMMDB_ITYPE_ABIT* abit;
        std::uint32_t abit_index;
        ASMMDB_SYMBOL name;     // of the bit
        std::uint32_t nspace;   // of the addressable bit
        bool inverted;          // of the addressable bit
        bool excluded;          // of the addressable bit
    };
    using BIT_MAP = std::vector<BIT_MAP_ENTRY>;

    // The cached bit map of a bit table, built under the mutex on first use.
    // The entry never changes afterwards and the map's nodes never move, so
    // the caller reads it without the lock.
    const BIT_MAP& bit_map(const ASMMDB_ITYPE_BITS& type_bits, const ASMMDB_ITYPE_BLOCK& block);
    const ASMMDB_ITYPE_FACTORY& type_factory() const;
    // The text of a symbol from the type factory's symbol table.
    const char* name_of(ASMMDB_SYMBOL symbol) const;
    void write_conflict(std::ostream& os, const ASMM_IATTRIBUTES& attributes, const ASMM_IBITS& bits,
                        const ASMM_CONFLICT& conflict) const;
    std::int32_t attribute_aliases(std::ostream& os, const ASMM_IATTRIBUTES& attributes,
                                   const ASMM_CONFLICT& conflict) const;
    std::int32_t address_aliases(std::ostream& os, const ASMM_IATTRIBUTES& attributes, const ASMM_IBITS& bits,
                                 const ASMM_CONFLICT& conflict) const;

    ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* m_attributes_to_bits;  // not owned
    ASMM_IINSTANCE* m_instance = nullptr;
    std::unique_ptr<ASMM_IA2BS> m_a2bs;
    std::unordered_map<const ASMMDB_ITYPE_BITS*, BIT_MAP> m_bit_maps;
    ASMM_IBIT_LISTENER* m_bit_listener = nullptr;  // not owned
    THR_MUTEX* m_mutex;                            // guards m_bit_maps
    // Unique in the process (never reused), so a thread's cached lookup of
    // m_bit_maps can never answer for another assembler.
    std::uint64_t m_serial;
};

class ASMM_INSTANCE final : public ASMM_IINSTANCE {
public:
    // Made by the exports: an assembler with the given external converter
    // (or none), both converters initialised, then the value factory.
    ASMM_INSTANCE(ASMMDB_ITYPE_FACTORY& type_factory, ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* attributes_to_bits);
    ~ASMM_INSTANCE() override;
    ASMM_INSTANCE(const ASMM_INSTANCE&) = delete;
    ASMM_INSTANCE& operator=(const ASMM_INSTANCE&) = delete;

    ASMMDB_ITYPE_FACTORY& get_type_factory() override { return m_type_factory; }
    ASMM_IASSEMBLER& get_assembler() override { return m_assembler; }
    // Not yet made while the converters' init runs: an internal error then.
    ASMM_IVALUE_FACTORY& get_value_factory() override;

private:
    ASMM_ASSEMBLER m_assembler;
    ASMMDB_ITYPE_FACTORY& m_type_factory;
    ASMM_IVALUE_FACTORY* m_value_factory = nullptr;  // owned
};
