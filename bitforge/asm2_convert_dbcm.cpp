/*
 * Turns the values of one block instance into attribute values of the matching bit-model block
 * type, pairing them by name. Both public conversions pass through the template convert, which
 * looks up the block type, creates the attributes and runs one of two fill methods on them. The
 * fill methods hand values to set_enum_value and set_bitvec_value, which mark each attribute's
 * index in m_set, and end with check_complete, which reads those marks. m_block_type_name and
 * m_set belong to the conversion in progress, so one converter can run only one conversion at a
 * time. The banner flags are shared by the whole process.
 */
#include "bitforge/asm2_convert_dbcm.h"

#include "bitforge/asm2_test_hooks.h"
#include "support/module_support.h"
#include "knobfile/knobfile.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Read anew by each conversion, with true as the fallback, so defaults are filled in unless the
// knob is turned off.
const char* const kPopulateKnob = "asm2_populate_missing_attributes";
const char* const kRule = "==================================================================\n";

// Once per process and input form: the missing-attribute banner and the
// populate banner (reset only by the test hook).
std::atomic<bool> g_missing_banner_done[2];
// Indexed by FORM, so a banner printed for the flattened form does not silence the one for the
// flat form.
std::atomic<bool> g_populate_banner_done[2];

// Flushes at once because an internal error may follow directly, and the text explaining it must
// be out by then.
void write_stdout(const std::string& text)
{
    std::cout << text << std::flush;
}

}  // namespace

void asm2_convert_dbcm_reset_banners()
{
    for (auto& done : g_missing_banner_done) done = false;
    for (auto& done : g_populate_banner_done) done = false;
}

// The search resumes one character after each hit, so overlapping pairs count: in "a___b" the
// pairs start at 1 and 2, the second wins and the result is "b". A name ending in "__" gives an
// empty string. The result points into the argument and is valid only as long as that is.
const char* asm2_value_name_after_prefix(const char* name)
{
    const char* last = nullptr;
    for (const char* p = std::strstr(name, "__"); p; p = std::strstr(p + 1, "__")) last = p;
    return last ? last + 2 : name;
}

// Keeps plain pointers to the instance and to objects obtained from it, so the instance must
// outlive the converter.
ASM2_CONVERT_DBCM::ASM2_CONVERT_DBCM(ASMM_IINSTANCE& instance)
    : m_instance(&instance),
      m_value_factory(&instance.get_value_factory()),
      m_symbols(instance.get_type_factory().get_symbols()),
      m_block_type_name("NULL"),
      m_name_convert(asmmdb_get_name_convert())
{
    MODULE_ASSERT(m_symbols != NULL);
}

ASM2_ICONVERT_DBCM* asm2_convert_dbcm_new(ASMM_IINSTANCE& instance) { return new ASM2_CONVERT_DBCM(instance); }

// Shared framing of both forms. The block type is looked up by its text because the two databases
// have separate symbol types; a null symbol is looked up as "NULL".
template <class FILL>
ASMM_IATTRIBUTES* ASM2_CONVERT_DBCM::convert(const VSYM& block_type, FILL fill)
{
    const char* name = block_type.is_null() ? "NULL" : block_type.cname();
    ASMMDB_SYMBOL type = m_symbols->get_symbol(name);
    if (type.is_null()) MODULE_INTERNAL_ERROR_F("Undefined Block Type: %s", name);
    // Held by a unique_ptr so that the attributes are deleted if the fill is left by an exception;
    // release hands them to the caller only once they are complete.
    std::unique_ptr<ASMM_IATTRIBUTES> attributes(m_value_factory->create_attributes(type));
    if (!attributes) MODULE_INTERNAL_ERROR_F("No attribute values for block type %s", name);
    // Must be set before the fill, which uses it for name conversion and in its messages.
    m_block_type_name = name;
    fill(*attributes);
    return attributes.release();
}

ASMM_IATTRIBUTES* ASM2_CONVERT_DBCM::convert_flattened_instance(const VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>& block_type,
                                                                DBCM_FLATTENED_INSTANCE& instance)
{
    return convert(block_type, [&](ASMM_IATTRIBUTES& attributes) { fill_from_flattened(attributes, instance); });
}

ASMM_IATTRIBUTES* ASM2_CONVERT_DBCM::convert_flat_instance(const VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>& block_type,
                                                           DBCM_FLAT_INSTANCE& instance)
{
    return convert(block_type, [&](ASMM_IATTRIBUTES& attributes) { fill_from_flat(attributes, instance); });
}

// Works in two passes over the intent: the first finds missing values and writes defaults into the
// instance, the second reads everything back from the instance. The second can therefore treat
// defaulted and designed values alike.
void ASM2_CONVERT_DBCM::fill_from_flattened(ASMM_IATTRIBUTES& attributes, DBCM_FLATTENED_INSTANCE& instance)
{
    const bool populate = cfg_is_on(kPopulateKnob, true);
    const std::vector<DBCM_ATTRIBUTE>& intent = instance.get_intent().get_attributes();

    // Values the design leaves out: reported, and defaulted when populating.
    std::string report;
    for (const DBCM_ATTRIBUTE& a : intent) {
        if (!a.name.is_null() && a.name.get_namespace() != BCM_NAMESPACE::id)
            MODULE_INTERNAL_ERROR_F("Symbol %s does not belong to namespace %s", a.name.cname(),
                                    VSYM::namespace_name(BCM_NAMESPACE::id));
        bool missing = false;
        if (a.kind == DBCM_ATTRIBUTE::KIND_ENUM) {
            missing = !instance.custom_attr_exists_and_set(a.name);
            if (missing && populate) instance.set_symbol(a.name, a.default_symbol);
        } else if (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC) {
            missing = !instance.direct_attr_exists_and_set(a.name);
            // The default vector is built with the width the intent gives, which set_bitvec_value
            // later compares with the bit model's width.
            if (missing && populate) instance.set_bitvec(a.name, VTL_BOOL_VECTOR(a.width));
        } else {
            MODULE_INTERNAL_ERROR("Unknown attribute type");
        }
        if (missing) {
            report += "== WARNING: Missing BCM Attribute: ";
            report += a.name.cname();
            if (populate) report += " (added default)";
            report += '\n';
        }
    }
    // Called after the loop so that the report names all missing attributes of the block, and
    // before the second pass so that with populating off no unset value is read.
    if (!report.empty()) missing_attributes(FLATTENED, report, populate);

    // Clears the marks of the previous conversion and sizes them to this block type, one per
    // attribute index.
    m_set.assign(attributes.get_type().get_count(), false);
    for (const DBCM_ATTRIBUTE& a : intent) {
        if (a.kind == DBCM_ATTRIBUTE::KIND_ENUM) {
            const char* value = instance.get_symbol(a.name).cname();
            // Values of category CAT_LENT keep their full name; others lose their prefix, so
            // "lab__LOW" is looked up as "LOW".
            if (a.category != DBCM_ATTRIBUTE::CAT_LENT) value = asm2_value_name_after_prefix(value);
            set_enum_value(attributes, m_name_convert->to_bitmodel_name(m_block_type_name.c_str(), a.name.cname()),
                           value);
        } else if (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC) {
            set_bitvec_value(attributes,
                             m_name_convert->to_bitmodel_name(m_block_type_name.c_str(), a.name.cname()),
                             instance.get_bitvec(a.name));
        }
    }
    check_complete(attributes);
}

// Works in a single pass by attribute index. Unlike the flattened form, it takes the attribute
// name from the intent without to_bitmodel_name and passes enum value names on with any prefix.
void ASM2_CONVERT_DBCM::fill_from_flat(ASMM_IATTRIBUTES& attributes, DBCM_FLAT_INSTANCE& instance)
{
    const bool populate = cfg_is_on(kPopulateKnob, true);
    // Must precede the loop: the value getters are called for undefined attributes too when
    // populating, and they are then expected to answer with defaults.
    instance.set_use_default_values(populate);
    m_set.assign(attributes.get_type().get_count(), false);

    const DBCM_FLAT_INTENT* intent_of = instance.get_intent();
    static const DBCM_FLAT_INTENT kNothing;
    // A null intent counts as one without attributes. The loop then sets nothing, and
    // check_complete stops the run unless the block type has no attributes either.
    const DBCM_FLAT_INTENT& intent = intent_of ? *intent_of : kNothing;
    std::string report;
    for (int h = 0; h < intent.get_nattributes(); ++h) {
        const std::string& name = intent.get_rtl_attribute_name(h, true);
        if (!instance.is_attribute_defined(h)) {
            report += "== WARNING: Missing BCM Attribute: ";
            report += intent.get_attribute_name(h);
            if (populate) report += " (default will be used!)";
            report += '\n';
            // Without defaults there is no value to hand over; the missing
            // attribute stops the run below.
            if (!populate) continue;
        }
        const int kind = intent.get_attribute_type(h);
        if (kind == DBCM_ATTRIBUTE::KIND_BITVEC)
            set_bitvec_value(attributes, name, instance.get_direct_attribute_value(h));
        else if (kind == DBCM_ATTRIBUTE::KIND_ENUM)
            set_enum_value(attributes, name, instance.get_custom_attribute_value(h).cname());
    }
    if (!report.empty()) missing_attributes(FLAT, report, populate);
    check_complete(attributes);
}

// Resolves the name in two steps with separate errors: the symbol table must know it, and this
// block type must have it (index -1 means it has not). The value must be a known symbol too. If
// two inputs map to one attribute, the later value is the one set last.
void ASM2_CONVERT_DBCM::set_enum_value(ASMM_IATTRIBUTES& attributes, const std::string& name, const char* value)
{
    const char* block = m_block_type_name.c_str();
    ASMMDB_SYMBOL attribute = m_symbols->get_symbol(name.c_str());
    if (attribute.is_null()) MODULE_INTERNAL_ERROR_F("Unknown enum attribute: %s:%s", block, name.c_str());
    const std::int32_t index = attributes.get_type().get_index(attribute);
    if (index == -1) MODULE_INTERNAL_ERROR_F("Unknown enum attribute name: %s:%s", block, name.c_str());
    ASMMDB_SYMBOL sv = m_symbols->get_symbol(value);
    MODULE_ASSERT(!sv.is_null());
    attributes.set_enum_value(static_cast<std::uint32_t>(index), sv);
    m_set.at(static_cast<std::size_t>(index)) = true;
}

void ASM2_CONVERT_DBCM::set_bitvec_value(ASMM_IATTRIBUTES& attributes, const std::string& name,
                                         const VTL_BOOL_VECTOR& bits)
{
    const char* block = m_block_type_name.c_str();
    ASMMDB_SYMBOL attribute = m_symbols->get_symbol(name.c_str());
    if (attribute.is_null()) MODULE_INTERNAL_ERROR_F("Unknown bitvec attribute: %s:%s", block, name.c_str());
    const std::int32_t index = attributes.get_type().get_index(attribute);
    if (index == -1) MODULE_INTERNAL_ERROR_F("Unknown bitvec attribute name: %s:%s", block, name.c_str());
    const auto u = static_cast<std::uint32_t>(index);
    // The width comes from the value the new attributes already hold, so it must be read before
    // the set. An attribute of 8 bits given 6 stops the run; nothing is padded or cut.
    const std::uint32_t expected = attributes.get_direct_attribute_value(u).size();
    if (expected != bits.size())
        MODULE_INTERNAL_ERROR_F("Mismatched bitvec attribute %s:%s: expected %d width, received %d width", block,
                                name.c_str(), static_cast<int>(expected), static_cast<int>(bits.size()));
    attributes.set_bitvec_value(u, bits);
    m_set.at(u) = true;
}

// The exchange returns the old flag, so exactly one caller per form prints, even with several
// threads. Later reports of that form are not printed, but with populating off the error is still
// raised for each. The error comes after the first banner, so the list of names is seen, and
// before the second, which applies only when defaults are used.
void ASM2_CONVERT_DBCM::missing_attributes(FORM form, const std::string& report, bool populate) const
{
    const char* block = m_block_type_name.c_str();
    if (!g_missing_banner_done[form].exchange(true)) {
        std::string text = kRule;
        text += "== WARNING: \n";
        text += "== WARNING: MISSING BCM Attributes for block_type = ";
        text += block;
        text += "\n== WARNING:\n";
        text += report;
        text += '\n';
        text += kRule;
        write_stdout(text);
    }
    if (!populate) MODULE_INTERNAL_ERROR_F("MISSING BCM Attributes for block type = %s\n", block);
    if (!g_populate_banner_done[form].exchange(true)) {
        std::string text = kRule;
        text += "== WARNING: asm2_populate_missing_attributes = true \n";
        text += "== WARNING: \n";
        text += "== WARNING: POPULATING MISSING BCM ATTRIBUTES WITH DEFAULTS\n";
        text += "== WARNING: SOF file NOT usable on HW. \n";
        text += "== WARNING: Simulation results using SOF file may be invalid. \n";
        text += "== WARNING: Use SOF ONLY for TOLVANE INTERNAL testing. \n";
        text += kRule;
        write_stdout(text);
    }
}

// Catches attributes of the bit-model type that the input never mentioned, which the missing-value
// reports cannot show. With 5 attributes and marks on 3, it prints the two unmarked names and then
// raises the error with the count 2.
void ASM2_CONVERT_DBCM::check_complete(const ASMM_IATTRIBUTES& attributes) const
{
    const ASMMDB_ITYPE_ATTRIBUTES& type = attributes.get_type();
    std::string lines;
    int missing = 0;
    for (std::size_t i = 0; i < m_set.size(); ++i) {
        if (m_set[i]) continue;
        ++missing;
        lines += "   ";
        lines += m_symbols->get_name(type.get_attribute(static_cast<std::uint32_t>(i)).get_name());
        lines += '\n';
    }
    if (missing == 0) return;
    write_stdout("The following attributes for BLOCK_TYPE = " + m_block_type_name + " are missing:\n" + lines);
    MODULE_INTERNAL_ERROR_F("Missing %d attributes for BLOCK_TYPE = %s", missing, m_block_type_name.c_str());
}
