/*
 * Converts an instance or a sector between its protobuf message and its view, in both directions.
 * The assign side points the views at the message's own strings and copies no text, so the message
 * must stay alive and unchanged while the view is in use. The to_message side makes owned strings,
 * so its result no longer depends on the viewed text. Presence travels in the has_ flags, which
 * keep a field given as empty text apart from one not given.
 */
#include "fitbundle/design_view.h"

namespace fitbundle_view {

void INSTANCE::assign(const fitbundle::INSTANCE& in)
{
    clear();
    name = in.name();
    type = in.type();
    parent = in.parent();
    path_element = in.path_element();
    has_name = in.has_name();
    has_type = in.has_type();
    has_parent = in.has_parent();
    has_path_element = in.has_path_element();
    for (const fitbundle::SETTING& s : in.attr()) {
        SETTING& v = add_attr();
        v.name = s.name();
        v.has_name = s.has_name();
        switch (s.value_case()) {
        case fitbundle::SETTING::kSym:
            v.value_case = SETTING::SYM;
            v.value = s.sym();
            break;
        case fitbundle::SETTING::kBits:
            v.value_case = SETTING::BITS;
            v.value = s.bits();
            break;
        // No member of the oneof was given: value_case stays NONE, as add_attr() resets each slot
        // it hands out.
        default:
            break;
        }
        v.has_unused = s.has_unused();
        v.unused = s.unused();
        v.has_used_mask = s.has_used_mask();
        v.used_mask = s.used_mask();
    }
    for (const fitbundle::RPI_SETTING& r : in.rpi()) {
        RPI_SETTING& v = add_rpi();
        v.element = r.element();
        v.bit = r.bit();
        v.has_element = r.has_element();
        v.has_bit = r.has_bit();
    }
}

void INSTANCE::to_message(fitbundle::INSTANCE& out) const
{
    out.Clear();
    if (has_name) out.set_name(std::string(name));
    if (has_type) out.set_type(std::string(type));
    if (has_parent) out.set_parent(std::string(parent));
    if (has_path_element) out.set_path_element(std::string(path_element));
    // Bounded by nattr, not attr.size(): after an instance with 5 settings, one with 2 leaves 3
    // stale elements behind, whose views may point at text already gone.
    for (std::size_t k = 0; k < nattr; ++k) {
        const SETTING& v = attr[k];
        fitbundle::SETTING& s = *out.add_attr();
        if (v.has_name) s.set_name(std::string(v.name));
        if (v.value_case == SETTING::SYM) s.set_sym(std::string(v.value));
        if (v.value_case == SETTING::BITS) s.set_bits(std::string(v.value));
        if (v.has_unused) s.set_unused(v.unused);
        if (v.has_used_mask) s.set_used_mask(std::string(v.used_mask));
    }
    for (std::size_t k = 0; k < nrpi; ++k) {
        const RPI_SETTING& v = rpi[k];
        fitbundle::RPI_SETTING& r = *out.add_rpi();
        if (v.has_element) r.set_element(v.element);
        if (v.has_bit) r.set_bit(v.bit);
    }
}

void SECTOR::assign(const fitbundle::SECTOR& in)
{
    clear();
    name = in.name();
    name2 = in.name2();
    has_name = in.has_name();
    has_name2 = in.has_name2();
    // Replaces the list with one view per string, in message order with duplicates kept.
    instance.assign(in.instance().begin(), in.instance().end());
}

void SECTOR::to_message(fitbundle::SECTOR& out) const
{
    out.Clear();
    if (has_name) out.set_name(std::string(name));
    if (has_name2) out.set_name2(std::string(name2));
    for (std::string_view i : instance) out.add_instance(std::string(i));
}

}  // namespace fitbundle_view
