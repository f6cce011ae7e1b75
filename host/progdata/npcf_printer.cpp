// The text of programming configuration data as the reader reads it
// (protobuf text format, schema progdata/progdata.proto): printing a loaded
// or built info and reading the text back gives an equal info.
#include "progdata/progdata.h"
#include "progdata/progdata.pb.h"

#include <google/protobuf/text_format.h>

#include <cstdint>
#include <limits>

namespace {

// Rows of at least this many values in arithmetic order become runs.
constexpr std::size_t k_min_run = 8;

// Falls back to the decimal number when the value has no supported or no non-empty name, so a type
// the tables don't know still appears in the text. All type fields of blocks, arguments,
// parameters and option bits go through here.
std::string type_text(UINT kind, UINT value)
{
    std::string name;
    if (NPCF_MANAGER::check_type_enum_supported(kind, value, &name) && !name.empty()) return name;
    return std::to_string(value);
}

// Used for the family's fields as well as for the device's overrides. Index, key, size and link
// are left out when zero; the bits take one of three forms: nothing when none is set, a number
// when the highest set bit is within the first 64, else a hex string.
void print_option_bits(const NPCF_OB_DATA& o, progdata::OptionBits& out)
{
    out.set_type(type_text(NPCF_ENUM_TYPE_OB, o.ob_type));
    if (o.index) out.set_index(o.index);
    if (o.key) out.set_key(o.key);
    if (o.size) out.set_size(o.size);
    if (o.link) out.set_link(o.link);
    UINT length = 0;
    const BYTE* bits = o.get_data(length);
    // Written before the early return below, so a length that differs from the size is kept even
    // when no bit is set.
    if (length != o.size) out.set_length(length);
    // Bits are stored least significant first, eight to a byte. With only bits 0 and 3 set,
    // highest becomes 4 and the value printed is 9; clear bits above the highest set one are not
    // printed, only the length accounts for them.
    UINT highest = 0;  // bits up to the highest set one
    for (UINT i = 0; i < length; ++i)
        if ((bits[i / 8] >> (i % 8)) & 1u) highest = i + 1;
    if (highest == 0) return;
    if (highest <= 64) {
        std::uint64_t value = 0;
        for (UINT i = 0; i < highest; ++i)
            if ((bits[i / 8] >> (i % 8)) & 1u) value |= std::uint64_t(1) << i;
        out.set_value(value);
        return;
    }
    std::string hex;
    // Digits go out from the most significant down. With highest at 65 there are (65 + 3) / 4 = 17
    // digits, the first one holding bits 64 to 67. The count is tested before it is lowered, so
    // the unsigned index ends after digit 0 without wrapping.
    for (UINT nibble = (highest + 3) / 4; nibble-- > 0;) {
        unsigned digit = 0;
        for (UINT k = 0; k < 4; ++k) {
            const UINT i = nibble * 4 + k;
            // The top digit can reach past the last bit: with a length of 65, bits 65 to 67 don't
            // exist and count as 0. Without the check on the length they would be read beyond the
            // data.
            if (i < length && ((bits[i / 8] >> (i % 8)) & 1u)) digit |= 1u << k;
        }
        hex += "0123456789abcdef"[digit];
    }
    out.set_hex("0x" + hex);
}

// The length of the arithmetic stretch from `first` (at least 1), and its step.
std::size_t stretch(const std::vector<UINT>& v, std::size_t first, std::int64_t& step)
{
    // `first` must be an index within `v`. The last value has no neighbour to take a step from, so
    // it is a stretch of one with step 1, the step that print_values leaves out.
    if (first + 1 >= v.size()) {
        step = 1;
        return v.size() - first;
    }
    // Taken in 64 bits so that falling values give a negative step instead of wrapping: 5 followed
    // by 3 gives -2.
    step = std::int64_t(v[first + 1]) - std::int64_t(v[first]);
    // The step is written as a signed 32-bit number. A larger jump, such as 0 to 4000000000, can't
    // be expressed, so the value before it stands alone.
    if (step < std::numeric_limits<std::int32_t>::min() || step > std::numeric_limits<std::int32_t>::max()) {
        step = 1;
        return 1;
    }
    // Two neighbours always form a stretch, so the comparison starts at the third value. For 3, 5,
    // 7, 9, 20 the step is 2 and the length 4.
    std::size_t end = first + 2;
    while (end < v.size() && std::int64_t(v[end]) - std::int64_t(v[end - 1]) == step) ++end;
    return end - first;
}

// `data` first; from the first long arithmetic stretch on, runs: long
// stretches and all later values as sequences (fills when constant).
void print_values(const std::vector<UINT>& v, progdata::Argument& out)
{
    // Never goes back to false: plain data and runs are separate lists in the message, so a plain
    // value after a run would lose its place in the order.
    bool in_runs = false;
    for (std::size_t i = 0; i < v.size();) {
        std::int64_t step = 1;
        std::size_t n = stretch(v, i, step);
        if (!in_runs && n < k_min_run) {
            out.add_data(v[i]);
            // Moves on by one value, not by the short stretch, because a long stretch may begin at
            // that stretch's last value. In 7, 1, 2, 3, 4, 5, 6, 7, 8 the pair 7, 1 is a stretch
            // of two; skipping both would leave only seven values from 2 on, too few for a run,
            // while going on from 1 finds all eight.
            ++i;
            continue;
        }
        in_runs = true;
        progdata::Run* run = out.add_run();
        if (n > 1 && step == 0) {
            run->mutable_fill()->set_value(v[i]);
            run->mutable_fill()->set_count(static_cast<UINT>(n));
        } else {
            if (n == 1) step = 1;
            progdata::Sequence* s = run->mutable_sequence();
            if (v[i]) s->set_start(v[i]);
            s->set_count(static_cast<UINT>(n));
            if (step != 1) s->set_step(static_cast<std::int32_t>(step));
        }
        i += n;
    }
}

void print_block(const NPCF_BLOCK& b, progdata::Block& out)
{
    out.set_type(type_text(NPCF_ENUM_TYPE_BLOCK, b.block_type));
    // The static flag decides first; only a block without it is told apart by whether it has frame
    // info.
    out.set_kind(b.is_static ? progdata::STATIC : b.frame_info ? progdata::DYNAMIC : progdata::EMBEDDED);
    if (b.length) out.set_length(b.length);
    if (b.crc) out.set_crc(true);
    if (b.init_one) out.set_init_one(true);
    if (b.const_data)
        for (const NPCF_CONST_DATA* c : *b.const_data) {
            progdata::ConstValue* v = out.add_const_data();
            v->set_value(c->value);
            if (c->offset) v->set_offset(c->offset);
            if (!c->name.empty()) v->set_name(c->name);
        }
    if (b.dyn_data)
        for (const NPCF_DYN_DATA* d : *b.dyn_data) {
            progdata::DynData* o = out.add_dyn_data();
            o->set_type(type_text(NPCF_ENUM_TYPE_DYN_DATA, d->dyn_data_type));
            if (d->first_word) o->set_first_word(d->first_word);
            if (d->bit_offset) o->set_bit_offset(d->bit_offset);
            if (d->size) o->set_size(d->size);
            // The default here is all ones, not zero, so a mask of 0 is printed.
            if (d->word_mask != 0xFFFFFFFFu) o->set_word_mask(d->word_mask);
            if (d->column_order) o->set_column_order(true);
            if (d->ob_list)
                for (const NPCF_OB_DATA* f : *d->ob_list) print_option_bits(*f, *o->add_field());
        }
    if (const NPCF_FRAME_INFO* fi = b.frame_info) {
        progdata::FrameInfo* o = out.mutable_frame_info();
        o->set_frame_type(type_text(NPCF_ENUM_TYPE_FRAME, fi->frame_type));
        // Only trailing zero words are dropped, as a word's position matters: 5, 0, 2, 0, 0, 0, 0
        // is printed as 5, 0, 2.
        int used = 7;
        while (used > 0 && fi->words[used - 1] == 0) --used;
        for (int i = 0; i < used; ++i) o->add_word(fi->words[i]);
        if (fi->flag) o->set_flag(fi->flag);
    }
    if (b.instructions)
        for (const NPCF_INSTRUCTION* i : *b.instructions) {
            progdata::Instruction* o = out.add_instruction();
            o->set_type(type_text(NPCF_ENUM_TYPE_INSTRUCTION, i->instruction_type));
            if (i->address) o->set_address(i->address);
            if (i->doubled_header) o->set_doubled_header(true);
            if (i->data_count) o->set_data_count(i->data_count);
            if (i->data_fill) o->set_data_fill(true);
            if (i->padding_count) o->set_padding_count(i->padding_count);
            if (i->padding_fill) o->set_padding_fill(true);
        }
}

void print_parameter(const NPCF_PARAMETER& p, progdata::Parameter& out)
{
    out.set_type(type_text(NPCF_ENUM_TYPE_PARAMETER, p.parameter_type));
    out.set_block_type(type_text(NPCF_ENUM_TYPE_BLOCK, p.block_type));
    UINT needed = 0;
    // values at offsets 0, 1, ... without names go into the plain list
    bool plain = true;
    if (p.values) {
        // Goes over all values before any is printed, since a single name or out-of-place offset
        // moves the whole list to the long form with explicit offsets.
        for (std::size_t i = 0; i < p.values->size(); ++i) {
            const NPCF_CONST_DATA* c = (*p.values)[i];
            if (c->offset != i || !c->name.empty()) plain = false;
            needed = std::max<UINT>(needed, c->offset + 1);
        }
        for (const NPCF_CONST_DATA* c : *p.values) {
            if (plain) {
                out.add_values(c->value);
                continue;
            }
            progdata::ParamValue* v = out.add_value();
            v->set_value(c->value);
            v->set_offset(c->offset);
            if (!c->name.empty()) v->set_name(c->name);
        }
    }
    // The count is printed only when the values don't imply it. Offsets 0 and 4 imply 5, the
    // highest offset plus one; no values imply 0.
    if (p.value_count != needed) out.set_count(p.value_count);
}

void print_argument(const NPCF_ARG& a, progdata::Argument& out)
{
    out.set_type(type_text(NPCF_ENUM_TYPE_ARGUMENT, a.arg_type));
    out.set_block_type(type_text(NPCF_ENUM_TYPE_BLOCK, a.block_type));
    out.set_width(a.width);
    if (a.element == NPCF_ARG_BYTE) {
        out.set_element(progdata::U8);
        // Bytes are widened so that they share the run logic with the 32-bit values.
        print_values(std::vector<UINT>(a.byte_data.begin(), a.byte_data.end()), out);
    } else {
        print_values(a.uint_data, out);
    }
}

void print_device(const NPCF_DEVICE_INFO& d, progdata::DeviceSection& out)
{
    out.set_family_type(type_text(NPCF_ENUM_TYPE_FAMILY, d.family_type));
    out.set_device_type(type_text(NPCF_ENUM_TYPE_DEVICE, d.device_type));
    if (d.device_value) out.set_device_value(d.device_value);
    if (d.parameter_list)
        for (const NPCF_PARAMETER* p : *d.parameter_list) print_parameter(*p, *out.add_parameter());
    if (d.arg_list)
        for (const NPCF_ARG* a : *d.arg_list) print_argument(*a, *out.add_argument());
    if (d.ob_list)
        for (const NPCF_OB_DATA* o : *d.ob_list) print_option_bits(*o, *out.add_option_bits());
    if (d.s4_s2_list)
        for (const S4_SII* f : *d.s4_s2_list) {
            progdata::S4Frame* frame = out.add_s4_frame();
            for (const auto* dra : f->dra_list) {
                // Added before the null check because an entry's position is its DRA number: with
                // entry 0 null and entry 1 filled, an empty message must hold place 0, or the bits
                // would move down to entry 0.
                progdata::S4Dra* o = frame->add_dra();
                if (!dra) continue;
                for (const S4_SII_BIT* b : *dra) {
                    progdata::S4Bit* bit = o->add_bit();
                    bit->set_number(b->number);
                    for (const S4_SI* si : b->si_list) {
                        progdata::S4Si* s = bit->add_si();
                        s->set_frame(si->frame);
                        s->set_bit(si->bit);
                        if (si->flag) s->set_flag(true);
                        s->set_code(si->code);
                    }
                }
            }
        }
    for (UINT c : d.simplified_lutram_cols) out.add_simplified_lutram_col(c);
    for (UINT r : d.simplified_lutram_rows) out.add_simplified_lutram_row(r);
}

}  // namespace

std::string NPCF_DATA_SERVER::print_npcf_text(const NPCF_INFO& info)
{
    progdata::PcfFile file;
    // Either section may be null and is then absent from the text.
    if (const NPCF_FAMILY_INFO* f = info.family_info) {
        progdata::FamilySection* family = file.mutable_family();
        family->set_family_type(type_text(NPCF_ENUM_TYPE_FAMILY, f->family_type));
        family->set_config_width(f->config_width);
        if (f->block_list)
            for (const NPCF_BLOCK* b : *f->block_list) print_block(*b, *family->add_block());
    }
    if (const NPCF_DEVICE_INFO* d = info.device_info) print_device(*d, *file.mutable_device());
    google::protobuf::TextFormat::Printer printer;
    // Puts repeated numbers into one bracketed list, such as [1, 2, 3], instead of one line per
    // value, which keeps long argument data compact.
    printer.SetUseShortRepeatedPrimitives(true);
    std::string text;
    printer.PrintToString(file, &text);
    return text;
}
