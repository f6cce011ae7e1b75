#pragma once
// A small assembler database for the converter, assembler and report tests,
// with storage helpers and a listener that records its calls.
//
// Block type "cell": attributes mode {off, weak, on, bypass}, power
// {normal, low}, pre {none, set}, vec (4 bits), aux {x, y, w}; bits (each
// with its addressable bit, CRAM a0 = data bit, a1 = address): en (0, 0),
// byp (1, 0), inv (2, 0, inverted), skip (3, 0, excluded), v0..v3 (0..3, 1),
// er (ERAM 0, 0). Mappings:
//   mode  -> en, byp:        off 1 3 | weak 2 0 | on 4 3 | bypass 4 4
//   power -> en:             normal 0 | low 3
//   pre   -> v1, v2:         none 0 0 | set 4 4
//   vec   -> v0..v3:         positions 0..3
//   aux   -> inv, skip, er:  x 3 3 3 | y 4 4 4 | w 2 2 2
// Block type "cell_alt": the bits of cell by name, without addressable bits;
// inv is inverted and skip excluded there. Block type "probe": req {r0..r4}
// requests value k of its one bit b.
//
// Sector type "core" (CORE): CRAM 8 data bits x 12 addresses, ERAM 2 x 4.
// Physical blocks: c0 (CRAM addresses 0-1, ERAM address 0), c1 (CRAM 2-3,
// no ERAM area), twice at two places (CRAM 4-5 with ERAM 1, CRAM 6-7 with
// ERAM 2), gone (excluded, CRAM 8-9), p0 (probe, CRAM 10). Sector type
// "bare" (HSSI): CRAM 2 x 2 without physical blocks.
// Device "dev1": CORE sectors at rows 0-1 by columns 0-2, HSSI (0, 0) bare
// and HSSI (0, 1) empty.
#include "bitmodel/asmm_instance.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

constexpr std::uint32_t kCoreCramAdd = 12;

inline std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_assembly_db()
{
    using IASMMDB::CRAM;
    using IASMMDB::ERAM;
    ASMMDB_BUILDER b("varlo");
    auto cell = b.block_type("cell");
    cell.enum_attribute("mode", {"off", "weak", "on", "bypass"});
    cell.enum_attribute("power", {"normal", "low"});
    cell.enum_attribute("pre", {"none", "set"});
    cell.bitvec_attribute("vec", 4);
    cell.enum_attribute("aux", {"x", "y", "w"});
    cell.bit_at("en", CRAM, 0, 0);
    cell.bit_at("byp", CRAM, 1, 0);
    cell.bit_at("inv", CRAM, 2, 0, true);
    cell.bit_at("skip", CRAM, 3, 0, false, true);
    for (std::uint32_t k = 0; k < 4; ++k) cell.bit_at("v" + std::to_string(k), CRAM, k, 1);
    cell.bit_at("er", ERAM, 0, 0);
    cell.map_enum("mode", {"en", "byp"}, {{1, 3}, {2, 0}, {4, 3}, {4, 4}});
    cell.map_enum("power", {"en"}, {{0}, {3}});
    cell.map_enum("pre", {"v1", "v2"}, {{0, 0}, {4, 4}});
    cell.map_bitvec("vec", {"v0", "v1", "v2", "v3"}, {0, 1, 2, 3});
    cell.map_enum("aux", {"inv", "skip", "er"}, {{3, 3, 3}, {4, 4, 4}, {2, 2, 2}});

    auto alt = b.block_type("cell_alt");
    for (const char* name : {"en", "byp", "v0", "v1", "v2", "v3", "er"}) alt.bit(name);
    alt.bit("inv", true);
    alt.bit("skip", false, true);

    auto probe = b.block_type("probe");
    probe.enum_attribute("req", {"r0", "r1", "r2", "r3", "r4"});
    probe.bit_at("b", CRAM, 0, 0);
    probe.map_enum("req", {"b"}, {{0}, {1}, {2}, {3}, {4}});

    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(CRAM, 8, kCoreCramAdd);
    core.nspace_2d(ERAM, 2, 4);
    core.pblock("c0", "cell").area_2d(CRAM, 0, 2, 0, 4).area_2d(ERAM, 0, 1, 0, 1);
    core.pblock("c1", "cell").area_2d(CRAM, 2, 2, 0, 4);
    core.pblock("twice", "cell").area_2d(CRAM, 4, 2, 0, 4).area_2d(ERAM, 1, 1, 0, 1);
    core.pblock("twice", "cell").area_2d(CRAM, 6, 2, 0, 4).area_2d(ERAM, 2, 1, 0, 1);
    core.pblock("gone", "cell").area_2d(CRAM, 8, 2, 0, 4).excluded();
    core.pblock("p0", "probe").area_2d(CRAM, 10, 1, 0, 1);
    b.sector_type("bare", IASMMDB::HSSI).nspace_2d(CRAM, 2, 2);

    auto dev = b.device("dev1");
    for (std::uint32_t row = 0; row < 2; ++row)
        for (std::uint32_t column = 0; column < 3; ++column) dev.sector(IASMMDB::CORE, row, column, "core");
    dev.sector(IASMMDB::HSSI, 0, 0, "bare");
    dev.grid(IASMMDB::HSSI, 1, 2);  // (0, 1) stays empty
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// Position of CRAM bit (address x0, data bit x1) of a core sector.
inline ASMMDB_TYPE_DPOS core_cram(std::uint32_t x0, std::uint32_t x1)
{
    return ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, x0, x1, kCoreCramAdd);
}

// Zeroed storage for every namespace of a sector's type, attached to it.
class SECTOR_STORAGE {
public:
    explicit SECTOR_STORAGE(ASMM_ISECTOR& sector) : m_values(IASMMDB::MAX_NSPACE), m_defined(IASMMDB::MAX_NSPACE)
    {
        for (const auto& [nspace, descriptor] : sector.get_type_sector()->get_nspaces()) {
            const std::size_t bytes = static_cast<std::size_t>((descriptor.get_bit_count() + 7) / 8);
            m_values[nspace].assign(bytes, 0);
            m_defined[nspace].assign(bytes, 0);
            if (descriptor.get_size() == 1)
                sector.attach_storage_1d(nspace, descriptor.get_width(), m_values[nspace].data(),
                                         m_defined[nspace].data());
            else
                sector.attach_storage_2d(nspace, descriptor.get_data_width(), descriptor.get_add_width(),
                                         m_values[nspace].data(), m_defined[nspace].data());
        }
    }
    SECTOR_STORAGE(const SECTOR_STORAGE&) = delete;
    SECTOR_STORAGE& operator=(const SECTOR_STORAGE&) = delete;

    const std::vector<std::vector<std::uint8_t>>& values() const { return m_values; }
    const std::vector<std::vector<std::uint8_t>>& defined() const { return m_defined; }
    bool operator==(const SECTOR_STORAGE& o) const { return m_values == o.m_values && m_defined == o.m_defined; }

private:
    std::vector<std::vector<std::uint8_t>> m_values;
    std::vector<std::vector<std::uint8_t>> m_defined;
};

// Records every call as one line of text, names by the symbol printer.
class RECORDING_LISTENER final : public ASMM_IBIT_LISTENER {
public:
    void on_bit(ASMMDB_SYMBOL sector_uid, ASMMDB_SYMBOL bit_name, IASMMDB::BIT_VALUE value, ASMMDB_TYPE_DPOS position,
                std::int32_t extra, bool used) override
    {
        std::ostringstream s;
        s << "on_bit(" << sector_uid << ", " << bit_name << ", " << value << ", " << position << ", " << extra
          << ", " << used << ")";
        calls.push_back(s.str());
    }
    void begin_block(ASMMDB_SYMBOL sector_uid, ASMMDB_SYMBOL block_uid, std::int32_t extra, bool flag) override
    {
        std::ostringstream s;
        s << "begin_block(" << sector_uid << ", " << block_uid << ", " << extra << ", " << flag << ")";
        calls.push_back(s.str());
    }
    void end_block(ASMMDB_SYMBOL block_uid) override
    {
        std::ostringstream s;
        s << "end_block(" << block_uid << ")";
        calls.push_back(s.str());
    }
    void begin_sector(ASMMDB_SYMBOL) override { calls.push_back("begin_sector"); }
    void end_sector(ASMMDB_SYMBOL) override { calls.push_back("end_sector"); }

    std::vector<std::string> calls;
};

// Attribute values that report some attributes undefined, some symbols
// unused, a used mask or an empty bit vector; everything else comes from
// the wrapped values.
class SHAPED_ATTRIBUTES final : public ASMM_IATTRIBUTES {
public:
    explicit SHAPED_ATTRIBUTES(ASMM_IATTRIBUTES& inner) : m_inner(inner) {}

    const ASMMDB_ITYPE_ATTRIBUTES& get_type() const override { return m_inner.get_type(); }
    bool is_attribute_defined(std::uint32_t i) const override { return undefined.count(i) == 0; }
    ASMMDB_SYMBOL get_enum_value(std::uint32_t i) const override { return m_inner.get_enum_value(i); }
    void set_enum_value(std::uint32_t i, ASMMDB_SYMBOL v) override { m_inner.set_enum_value(i, v); }
    const VTL_BOOL_VECTOR& get_direct_attribute_value(std::uint32_t i) const override
    {
        return empty_vectors.count(i) != 0 ? m_empty : m_inner.get_direct_attribute_value(i);
    }
    void set_bitvec_value(std::uint32_t i, const VTL_BOOL_VECTOR& v) override { m_inner.set_bitvec_value(i, v); }
    bool is_symbol_used(std::uint32_t i) const override { return unused_symbols.count(i) == 0; }
    VTL_BOOL_VECTOR get_bitvec_used_mask(std::uint32_t) const override { return used_mask; }

    std::set<std::uint32_t> undefined;
    std::set<std::uint32_t> unused_symbols;
    std::set<std::uint32_t> empty_vectors;
    VTL_BOOL_VECTOR used_mask;

private:
    ASMM_IATTRIBUTES& m_inner;
    VTL_BOOL_VECTOR m_empty;
};

// An instance over the assembly database with helpers by name.
class AssemblyTest : public ::testing::Test {
protected:
    ASMMDB_SYMBOL sym(const char* name) const
    {
        const ASMMDB_SYMBOL s = db->get_symbols()->get_symbol(name);
        EXPECT_TRUE(s.is_not_null()) << name;
        return s;
    }
    std::int32_t block_index(const char* block_type) const { return db->get_block_types().get_index(sym(block_type)); }
    std::unique_ptr<ASMM_IATTRIBUTES> make_attributes(const char* block_type)
    {
        return std::unique_ptr<ASMM_IATTRIBUTES>(values.create_attributes(sym(block_type)));
    }
    std::unique_ptr<ASMM_IBITS> make_bits(const char* block_type)
    {
        return std::unique_ptr<ASMM_IBITS>(values.create_bits(sym(block_type)));
    }
    std::uint32_t attribute_index(const ASMM_IATTRIBUTES& attributes, const char* name) const
    {
        return static_cast<std::uint32_t>(attributes.get_type().get_index(sym(name)));
    }
    std::uint32_t bit_index(const ASMM_IBITS& bits, const char* name) const
    {
        return static_cast<std::uint32_t>(bits.get_type().get_index(sym(name)));
    }
    void set_enum(ASMM_IATTRIBUTES& attributes, const char* name, const char* value) const
    {
        attributes.set_enum_value(attribute_index(attributes, name), sym(value));
    }
    // A bit vector from its text, highest position first ("0101").
    void set_vector(ASMM_IATTRIBUTES& attributes, const char* name, const std::string& text) const
    {
        VTL_BOOL_VECTOR v(static_cast<std::uint32_t>(text.size()));
        for (std::size_t k = 0; k < text.size(); ++k)
            v.set(static_cast<std::uint32_t>(text.size() - 1 - k), text[k] == '1');
        attributes.set_bitvec_value(attribute_index(attributes, name), v);
    }
    IASMMDB::BIT_VALUE value_of(const ASMM_IBITS& bits, const char* name) const
    {
        return bits.get_bit_value(bit_index(bits, name));
    }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db = make_assembly_db();
    std::unique_ptr<ASMM_IINSTANCE> instance{bitmodel_create_iinstance(*db)};
    ASMM_IASSEMBLER& assembler = instance->get_assembler();
    ASMM_IVALUE_FACTORY& values = instance->get_value_factory();
};
