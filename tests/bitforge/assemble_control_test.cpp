/*
 * Checks which block types an assemble control reports as enabled, for the built-in preset table
 * and for a small table defined here. Each test builds a FAKE_INSTANCE over FAKE_SYMBOLS, creates
 * a control by name, may add types, and then looks at the mode, is_enabled and the printed text.
 * The control keeps the pointer to the symbol table that the instance's type factory holds, so the
 * symbols are declared before the instance and outlive it. A preset's type names turn into ids
 * through that table, and the expectations are written in those ids.
 */
#include "bitforge/asm2_assemble_control.h"

#include "bitforge/symbols_only_factory.h"
#include "bitmodel/asmm_instance.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// A symbol table of a few block-type names: "lab" 10, "mlab" 11, "m20k" 12,
// "dsp" 13.
class FAKE_SYMBOLS final : public ASMMDB_SYMBOLS {
public:
    // An unknown name gives a default symbol, not an error. The name nosuchtype in the preset
    // below takes this path.
    ASMMDB_SYMBOL get_symbol(const char* name) const override
    {
        auto it = m_ids.find(name);
        return it == m_ids.end() ? ASMMDB_SYMBOL() : ASMMDB_SYMBOL(it->second);
    }
    // Searches the map by id. The binding is a reference, so the returned pointer refers to the
    // key stored in the map and stays valid as long as the table does.
    const char* get_name(ASMMDB_SYMBOL symbol) const override
    {
        for (const auto& [name, id] : m_ids)
            if (id == symbol.get_id()) return name.c_str();
        return "";
    }
    // Relies on get_name returning an empty text for an unknown id, which works because no name in
    // the table is empty.
    bool contains(ASMMDB_SYMBOL symbol) const override { return *get_name(symbol) != '\0'; }
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(m_ids.size()); }

private:
    // The map sorts by name, but the ids rise in another order: dsp comes first by name and last
    // by id. The expected texts print lab before dsp, which is id order.
    std::map<std::string, std::uint32_t> m_ids{{"lab", 10}, {"mlab", 11}, {"m20k", 12}, {"dsp", 13}};
};

// A bit-model instance over that type factory; the control needs nothing
// else of it.
class FAKE_INSTANCE final : public ASMM_IINSTANCE {
public:
    // The pointer may be null; InternalErrors uses that to reach the check on the symbols.
    explicit FAKE_INSTANCE(const ASMMDB_SYMBOLS* symbols) : m_factory(symbols) {}
    ASMMDB_ITYPE_FACTORY& get_type_factory() override { return m_factory; }
    // Throws so that a control that starts to use the assembler fails its test at once.
    ASMM_IASSEMBLER& get_assembler() override { throw std::logic_error("no assembler"); }
    ASMM_IVALUE_FACTORY& get_value_factory() override { throw std::logic_error("no value factory"); }

private:
    SYMBOLS_ONLY_FACTORY m_factory;
};

std::string printed(const ASM2_ASSEMBLE_CONTROL& control)
{
    std::ostringstream os;
    os << control;
    return os.str();
}

using CONTROL = ASM2_ASSEMBLE_CONTROL;

// Each list ends with a null pointer, so kNone is an empty list.
const char* const kLabAndDsp[] = {"lab", "dsp", "nosuchtype", nullptr};
const char* const kM20k[] = {"m20k", nullptr};
const char* const kNone[] = {nullptr};

// The row vx is there to catch a lookup that accepts a prefix: it would wrongly disable everything
// for vx1. The mode 7 stands for a value the control does not know. The row with the null name
// ends the table.
const CONTROL::PRESET kPresets[] = {
    {"vx_some", kLabAndDsp, CONTROL::ENABLE_SOME},
    {"vx_off", kM20k, CONTROL::DISABLE_SOME},
    {"vx_none", kNone, CONTROL::DISABLE_ALL},
    {"vx", kM20k, CONTROL::DISABLE_ALL},
    {"vx_twice", kM20k, CONTROL::DISABLE_SOME},
    {"vx_twice", kLabAndDsp, CONTROL::ENABLE_SOME},
    {"vx_bad", kNone, 7},
    {nullptr, nullptr, CONTROL::ENABLE_ALL},
};

}  // namespace

// vx_some has a row in kPresets, but that table is not passed here, so the name must get the
// default too. The ids 0 and 99 belong to no symbol and still count as enabled.
TEST(Asm2AssembleControl, TheSystemTableEnablesEveryTypeForAnyName)
{
    FAKE_SYMBOLS symbols;
    FAKE_INSTANCE instance(&symbols);
    for (const char* name : {"vx100", "", "vx_some"}) {
        std::unique_ptr<CONTROL> control(asm2_assemble_control_new(instance, name));
        control->add_types({"lab", "nosuchtype"});
        EXPECT_EQ(control->get_mode(), CONTROL::ENABLE_ALL);
        EXPECT_TRUE(control->get_types().empty());
        for (std::uint32_t id : {0u, 10u, 12u, 99u}) EXPECT_TRUE(control->is_enabled(id));
        EXPECT_EQ(printed(*control), "{ENABLE_ALL}");
    }
}

TEST(Asm2AssembleControl, PresetsAndAddedTypes)
{
    FAKE_SYMBOLS symbols;
    FAKE_INSTANCE instance(&symbols);
    struct CASE {
        const char* name;
        std::vector<std::string> added;
        std::int32_t mode;
        std::vector<std::uint32_t> enabled;
        std::vector<std::uint32_t> disabled;
        const char* text;
    };
    // In vx_twice the first row puts m20k (12) in the set and the second adds lab and dsp (10,
    // 13). The last mode is ENABLE_SOME, so the whole set {10, 12, 13} is enabled and 11 is not.
    const CASE cases[] = {
        // Unknown names of a preset are skipped; added types join the set.
        {"vx_some", {}, CONTROL::ENABLE_SOME, {10, 13}, {11, 12}, "{ENABLE_SOME {lab dsp }}"},
        {"vx_some", {"mlab"}, CONTROL::ENABLE_SOME, {10, 11, 13}, {12}, "{ENABLE_SOME {lab mlab dsp }}"},
        // Adding a disabled type enables it; adding another changes nothing.
        {"vx_off", {}, CONTROL::DISABLE_SOME, {10, 11, 13}, {12}, "{DISABLE_SOME {m20k }}"},
        {"vx_off", {"m20k"}, CONTROL::DISABLE_SOME, {10, 11, 12, 13}, {}, "{DISABLE_SOME {}}"},
        {"vx_off", {"lab"}, CONTROL::DISABLE_SOME, {10, 11, 13}, {12}, "{DISABLE_SOME {m20k }}"},
        // DISABLE_ALL becomes ENABLE_SOME with exactly the added type.
        {"vx_none", {}, CONTROL::DISABLE_ALL, {}, {10, 11, 12, 13}, "{DISABLE_ALL}"},
        {"vx_none", {"mlab"}, CONTROL::ENABLE_SOME, {11}, {10, 12, 13}, "{ENABLE_SOME {mlab }}"},
        // A preset for a prefix of the name does not apply.
        {"vx1", {}, CONTROL::ENABLE_ALL, {10, 11, 12, 13}, {}, "{ENABLE_ALL}"},
        // A later preset of the same name sets the mode; the sets accumulate.
        {"vx_twice", {}, CONTROL::ENABLE_SOME, {10, 12, 13}, {11}, "{ENABLE_SOME {lab m20k dsp }}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " + " + std::to_string(c.added.size()));
        std::unique_ptr<CONTROL> control(asm2_assemble_control_new(instance, c.name, kPresets));
        // Called with an empty list too. For vx_none that must leave DISABLE_ALL in place, since
        // the change to ENABLE_SOME needs a type to add.
        control->add_types(c.added);
        EXPECT_EQ(control->get_mode(), c.mode);
        for (auto id : c.enabled) EXPECT_TRUE(control->is_enabled(id)) << id;
        for (auto id : c.disabled) EXPECT_FALSE(control->is_enabled(id)) << id;
        EXPECT_EQ(printed(*control), c.text);
    }
}

TEST(Asm2AssembleControl, InternalErrors)
{
    FAKE_INSTANCE without_symbols(nullptr);
    EXPECT_INTERNAL_ERROR(asm2_assemble_control_new(without_symbols, "vx100"), "m_symbols != NULL");

    FAKE_SYMBOLS symbols;
    FAKE_INSTANCE instance(&symbols);
    // Creating a control with an unknown mode succeeds. The error comes on use: when a type is
    // queried, when the control is printed and when types are added.
    std::unique_ptr<CONTROL> control(asm2_assemble_control_new(instance, "vx_bad", kPresets));
    EXPECT_INTERNAL_ERROR(control->is_enabled(10), "Unknown type");
    EXPECT_INTERNAL_ERROR(printed(*control), "Unknown type");
    EXPECT_INTERNAL_ERROR(control->add_types({"lab"}), "Unknown type");
}

TEST(Asm2AssembleControl, TheControlUsesTheInstanceTypeFactorySymbols)
{
    FAKE_SYMBOLS symbols;
    FAKE_INSTANCE instance(&symbols);
    std::unique_ptr<CONTROL> control(asm2_assemble_control_new(instance, "vx_none", kPresets));
    EXPECT_EQ(control->get_symbols(), &symbols);
    control->add_types({"dsp"});
    EXPECT_TRUE(control->is_enabled(13));
    EXPECT_FALSE(control->is_enabled(10));
}
