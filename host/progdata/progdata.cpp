// The records of the programming configuration data, the name/value
// checks, argument rows and spare rows, and the in-memory builder.
#include "progdata/progdata.h"

#include "progdata/npcf_builder.h"

#include <algorithm>
#include <string_view>

namespace {

// Indexed by NPCF_ENUM_TYPE.
constexpr NPCF_NAME_TABLE k_tables[NPCF_ENUM_TYPE_COUNT] = {
    npcf_name_table(NPCF_FAMILY_NAMES), npcf_name_table(NPCF_DEVICE_NAMES),    npcf_name_table(NPCF_BLOCK_NAMES),
    npcf_name_table(NPCF_DYN_DATA_NAMES), npcf_name_table(NPCF_OB_NAMES),      npcf_name_table(NPCF_FRAME_NAMES),
    npcf_name_table(NPCF_PARAMETER_NAMES), npcf_name_table(NPCF_INSTRUCTION_NAMES), npcf_name_table(NPCF_ARGUMENT_NAMES),
};

bool is_placeholder(std::string_view name)
{
    // An exact match against the four filler names; the two manager checks pass the result out
    // through `placeholder` but still accept such an entry as supported.
    return name == "UNDEFINED" || name == "DUMMY1" || name == "DUMMY2" || name == "DUMMY3";
}

// The low `length` bits of `value` as bytes, least significant first.
std::vector<BYTE> bits_of(std::uint64_t value, UINT length)
{
    // Rounds up to whole bytes: value 0x1A5 with length 9 gives two bytes, 0xA5 and 0x01.
    std::vector<BYTE> bits((length + 7) / 8, 0);
    // Stopping at 64 keeps the shift within the width of `value`; for a longer field the remaining
    // bits stay zero from the vector's initialization.
    for (UINT i = 0; i < length && i < 64; ++i)
        if ((value >> i) & 1u) bits[i / 8] |= static_cast<BYTE>(1u << (i % 8));
    return bits;
}

// The rows of an argument of the given element kind as pointers into its
// data (`data` names the member that holds that kind); empty, width 0, for
// a null argument, another element kind or a width of 0.
template <class T>
std::vector<T*> arg_rows(NPCF_ARG* arg, NPCF_ARG_ELEMENT element, std::vector<T> NPCF_ARG::*data, UINT& width)
{
    // The pointers lead straight into the argument's vector, so writing through them changes the
    // argument, and they dangle once that vector reallocates or the argument's record is
    // destroyed.
    std::vector<T*> rows;
    width = 0;
    if (!arg || arg->element != element || arg->width == 0) return rows;
    width = arg->width;
    // The row offset is multiplied as size_t so that it does not wrap at 32 bits where size_t is
    // wider. Values after the last full row are not reachable, because row_count rounds down.
    for (UINT r = 0; r < arg->row_count(); ++r) rows.push_back((arg->*data).data() + size_t(r) * width);
    return rows;
}

}  // namespace

// ---------------------------------------------------------------- records

BYTE* NPCF_OB_DATA::get_data(UINT& length)
{
    length = m_length;
    return m_bits.empty() ? nullptr : m_bits.data();
}

const BYTE* NPCF_OB_DATA::get_data(UINT& length) const
{
    length = m_length;
    return m_bits.empty() ? nullptr : m_bits.data();
}

// Brings the storage to exactly the bytes that `length` needs and clears the unused high bits of
// the last one. With length 10 it keeps two bytes and masks the second with 0x03, so bytes past
// the field never carry stray bits.
void NPCF_OB_DATA::set_data(std::vector<BYTE> bits, UINT length)
{
    bits.resize((length + 7) / 8, 0);
    // A length of 0 must skip this step, since the vector is then empty and has no last byte;
    // get_data then gives null and a count of 0.
    if (length % 8 != 0) bits.back() &= static_cast<BYTE>((1u << (length % 8)) - 1);
    m_bits = std::move(bits);
    m_length = length;
}

// Counts whole rows in the vector that `element` selects: seven values of width 3 make two rows
// and the seventh value is ignored. The width test also prevents a division by zero.
UINT NPCF_ARG::row_count() const
{
    if (width == 0) return 0;
    size_t n = element == NPCF_ARG_UINT ? uint_data.size() : byte_data.size();
    return static_cast<UINT>(n / width);
}

// The two-bit code is the return value, while the position and flag that go with it leave through
// the references.
BYTE S4_SI::get_data(UINT& frame_out, UINT& bit_out, bool& flag_out) const
{
    frame_out = frame;
    bit_out = bit;
    flag_out = flag;
    return code;
}

// Returns the bit's own list, not a copy, so changes made through the pointer stay in the record.
std::vector<S4_SI*>* S4_SII_BIT::get_data(UINT& number_out)
{
    number_out = number;
    return &si_list;
}

// An empty list is reported as null, so callers test the pointer and not the size.
std::vector<std::vector<S4_SII_BIT*>*>* S4_SII::get_data_list() { return dra_list.empty() ? nullptr : &dra_list; }

std::vector<S4_SII*>* NPCF_DEVICE_INFO::get_s4_s2_list(BYTE own)
{
    if (own != 0) return s4_s2_list;
    return fake_s4_s2_list.empty() ? nullptr : &fake_s4_s2_list;
}

// Only pointers are copied, so the NPCF_INFO that owns the frames has to outlive each use of this
// list. The device's own s4_s2_list is left as it is.
void NPCF_DEVICE_INFO::set_fake_s4(const std::vector<S4_SII*>& list, UINT count)
{
    fake_s4_s2_list = list;
    fake_s4_s2_count = count;
}

void NPCF_DEVICE_INFO::get_simplified_lutram(std::vector<UINT>& cols, std::vector<UINT>& rows) const
{
    cols = simplified_lutram_cols;
    rows = simplified_lutram_rows;
}

// Destroying the info drops m_records, and with it the records that NPCF_BUILDER::make put there;
// the raw pointers between records free nothing themselves.
NPCF_INFO::NPCF_INFO() = default;
NPCF_INFO::~NPCF_INFO() = default;

// ---------------------------------------------------------------- manager

bool NPCF_MANAGER::check_type_enum_supported(UINT kind, UINT value, std::string* name, bool* placeholder)
{
    // The kind is tested first because it indexes k_tables. Value 0 is refused although type_count
    // includes it, so a caller looping over the values starts at 1 and stops before the count.
    if (kind >= NPCF_ENUM_TYPE_COUNT || value == 0 || value >= k_tables[kind].count) return false;
    const char* text = k_tables[kind].names[value];
    if (name) *name = text;
    if (placeholder) *placeholder = is_placeholder(text);
    return true;
}

bool NPCF_MANAGER::check_type_name_supported(UINT kind, const std::string& name, UINT* value, bool* placeholder)
{
    if (kind >= NPCF_ENUM_TYPE_COUNT || name.empty()) return false;
    const NPCF_NAME_TABLE& t = k_tables[kind];
    // A linear search in value order: should a table repeat a name, the lowest value wins. Entry 0
    // is skipped, which matches check_type_enum_supported, so a name found here maps back to the
    // same text.
    for (UINT v = 1; v < t.count; ++v) {
        if (name == t.names[v]) {
            if (value) *value = v;
            if (placeholder) *placeholder = is_placeholder(name);
            return true;
        }
    }
    return false;
}

UINT NPCF_MANAGER::type_count(UINT kind) { return kind < NPCF_ENUM_TYPE_COUNT ? k_tables[kind].count : 0; }

std::vector<UINT*> NPCF_MANAGER::get_uint_arg_list(NPCF_ARG* arg, UINT& width)
{
    return arg_rows(arg, NPCF_ARG_UINT, &NPCF_ARG::uint_data, width);
}

std::vector<BYTE*> NPCF_MANAGER::get_byte_arg_list(NPCF_ARG* arg, UINT& width)
{
    return arg_rows(arg, NPCF_ARG_BYTE, &NPCF_ARG::byte_data, width);
}

// Ranges include both ends, so the rows (4, 7) and (12, 15) give 4 + 4 = 8 frames.
UINT NPCF_MANAGER::get_total_spare_rows(const NPCF_ARG* arg)
{
    if (!arg || arg->element != NPCF_ARG_UINT || arg->width == 0) return 0;
    // One-wide rows have no `last` to read; each stands for one frame, so the row count is already
    // the total.
    if (arg->width == 1) return arg->row_count();
    UINT total = 0;
    for (UINT r = 0; r < arg->row_count(); ++r) {
        UINT first = arg->uint_data[size_t(r) * arg->width];
        UINT last = arg->uint_data[size_t(r) * arg->width + 1];
        // A reversed range adds nothing; without the test the unsigned subtraction would wrap to a
        // huge count.
        if (last >= first) total += last - first + 1;
    }
    return total;
}

// For the row (12, 15) the size is 4 and the result is 12 / 4 = 3. The division rounds down, so a
// range that does not start on a multiple of its size gives the row its first frame falls in.
UINT NPCF_MANAGER::get_spare_row_location(const NPCF_ARG* arg, UINT index)
{
    // A width of 0 needs no test of its own: row_count is then 0 and refuses each index.
    if (!arg || arg->element != NPCF_ARG_UINT || index >= arg->row_count()) return 0xFFFFFFFFu;
    UINT first = arg->uint_data[size_t(index) * arg->width];
    if (arg->width == 1) return first;
    UINT last = arg->uint_data[size_t(index) * arg->width + 1];
    // A reversed range gets the same 0xFFFFFFFF as a bad index, so callers have one value to test
    // for.
    if (last < first) return 0xFFFFFFFFu;
    return first / (last - first + 1);
}

// ---------------------------------------------------------------- builder

NPCF_BUILDER::NPCF_BUILDER() : m_info(std::make_unique<NPCF_INFO>()) {}
NPCF_BUILDER::~NPCF_BUILDER() = default;

// Allocates a record or a list and files it in the info being built, which becomes its owner. The
// shared_ptr<void> remembers how to destroy a T, so one vector can own different types, and the
// raw pointer stays valid while m_records grows.
template <class T>
T* NPCF_BUILDER::make()
{
    auto record = std::make_shared<T>();
    m_info->m_records.push_back(record);
    return record.get();
}

// Passes ownership to the caller as a raw pointer and starts an empty info, so the builder can be
// used again. Records obtained before the call belong to the released info; do not pass them to
// later builder calls, because anything added to them would be owned by the new info and die with
// it.
NPCF_INFO* NPCF_BUILDER::release()
{
    NPCF_INFO* info = m_info.release();
    m_info = std::make_unique<NPCF_INFO>();
    return info;
}

NPCF_FAMILY_INFO* NPCF_BUILDER::family(UINT family_type, UINT config_width)
{
    // The section is created on first use, here or in add_block, so the two may come in either
    // order; a later call overwrites the type and width but keeps the blocks.
    if (!m_info->family_info) m_info->family_info = make<NPCF_FAMILY_INFO>();
    m_info->family_info->family_type = family_type;
    m_info->family_info->config_width = config_width;
    return m_info->family_info;
}

NPCF_BLOCK* NPCF_BUILDER::add_block(UINT block_type)
{
    if (!m_info->family_info) m_info->family_info = make<NPCF_FAMILY_INFO>();
    // A reference to the member pointer, so that assigning the new list below stores it in the
    // family section.
    auto*& list = m_info->family_info->block_list;
    if (!list) list = make<std::vector<NPCF_BLOCK*>>();
    NPCF_BLOCK* block = make<NPCF_BLOCK>();
    block->block_type = block_type;
    list->push_back(block);
    return block;
}

// Sets the block's own fields only; its words are described by later const_data and dyn_data calls
// on the returned block.
NPCF_BLOCK* NPCF_BUILDER::static_block(UINT block_type, UINT length, bool crc, bool init_one)
{
    NPCF_BLOCK* block = add_block(block_type);
    block->is_static = true;
    block->length = length;
    block->crc = crc;
    block->init_one = init_one;
    return block;
}

NPCF_BLOCK* NPCF_BUILDER::dynamic_block(UINT block_type, UINT frame_type, const std::array<UINT, 7>& words,
                                        BYTE flag)
{
    NPCF_BLOCK* block = add_block(block_type);
    block->frame_info = make<NPCF_FRAME_INFO>();
    block->frame_info->frame_type = frame_type;
    // The array parameter fixes the count at seven, which is the size of the `words` member, so
    // the copy cannot overrun it.
    std::copy(words.begin(), words.end(), block->frame_info->words);
    block->frame_info->flag = flag;
    return block;
}

// Leaves is_static false and frame_info null, the state that sets an embedded block apart from the
// other two kinds.
NPCF_BLOCK* NPCF_BUILDER::embedded_block(UINT block_type) { return add_block(block_type); }

NPCF_CONST_DATA* NPCF_BUILDER::const_data(NPCF_BLOCK* block, UINT value, UINT offset, const std::string& name)
{
    // The list appears with the first entry, which keeps the rule that an absent list is null and
    // never empty. The other adders below work the same way.
    if (!block->const_data) block->const_data = make<std::vector<NPCF_CONST_DATA*>>();
    NPCF_CONST_DATA* c = make<NPCF_CONST_DATA>();
    *c = NPCF_CONST_DATA(value, offset, name);
    block->const_data->push_back(c);
    return c;
}

// Fields are stored as given, without a check against the block's length or the configuration
// width.
NPCF_DYN_DATA* NPCF_BUILDER::dyn_data(NPCF_BLOCK* block, UINT dyn_type, UINT first_word, UINT bit_offset, UINT size,
                                      UINT word_mask, bool column_order)
{
    if (!block->dyn_data) block->dyn_data = make<std::vector<NPCF_DYN_DATA*>>();
    NPCF_DYN_DATA* d = make<NPCF_DYN_DATA>();
    d->dyn_data_type = dyn_type;
    d->first_word = first_word;
    d->bit_offset = bit_offset;
    d->size = size;
    d->word_mask = word_mask;
    d->column_order = column_order;
    block->dyn_data->push_back(d);
    return d;
}

// Shared by dynamic values and the device section; `list` is a reference to the owner's pointer,
// so the list created here is attached to that owner.
NPCF_OB_DATA* NPCF_BUILDER::add_option_bits(std::vector<NPCF_OB_DATA*>*& list, UINT ob_type, UINT index, UINT size,
                                            std::vector<BYTE> bits, UINT length, UINT key, UINT link)
{
    if (!list) list = make<std::vector<NPCF_OB_DATA*>>();
    NPCF_OB_DATA* ob = make<NPCF_OB_DATA>();
    ob->ob_type = ob_type;
    ob->index = index;
    ob->key = key;
    ob->size = size;
    ob->link = link;
    // `length` counts the default bits and is separate from the field's `size`; with 0 the field
    // exists but get_data reports null.
    if (length > 0) ob->set_data(std::move(bits), length);
    list->push_back(ob);
    return ob;
}

NPCF_OB_DATA* NPCF_BUILDER::option_bits(NPCF_DYN_DATA* dyn, UINT ob_type, UINT index, UINT size, std::uint64_t value,
                                        UINT key, UINT link)
{
    // The size serves as the bit count too, so the defaults fill the whole field; bits of `value`
    // above it are dropped.
    return add_option_bits(dyn->ob_list, ob_type, index, size, bits_of(value, size), size, key, link);
}

NPCF_OB_DATA* NPCF_BUILDER::option_bits(NPCF_DYN_DATA* dyn, UINT ob_type, UINT index, UINT size,
                                        std::vector<BYTE> bits, UINT length, UINT key, UINT link)
{
    return add_option_bits(dyn->ob_list, ob_type, index, size, std::move(bits), length, key, link);
}

// Copies the whole struct into a record of the info, so `fields` may be a temporary.
NPCF_INSTRUCTION* NPCF_BUILDER::instruction(NPCF_BLOCK* block, const NPCF_INSTRUCTION& fields)
{
    if (!block->instructions) block->instructions = make<std::vector<NPCF_INSTRUCTION*>>();
    NPCF_INSTRUCTION* i = make<NPCF_INSTRUCTION>();
    *i = fields;
    block->instructions->push_back(i);
    return i;
}

NPCF_DEVICE_INFO* NPCF_BUILDER::device(UINT family_type, UINT device_type, UINT device_value)
{
    // As with the family section, parameters or arguments may be added before this call; it fills
    // in the three identifying words and leaves the lists alone.
    if (!m_info->device_info) m_info->device_info = make<NPCF_DEVICE_INFO>();
    m_info->device_info->family_type = family_type;
    m_info->device_info->device_type = device_type;
    m_info->device_info->device_value = device_value;
    return m_info->device_info;
}

NPCF_PARAMETER* NPCF_BUILDER::parameter(UINT parameter_type, UINT block_type, const std::vector<UINT>& values)
{
    if (!m_info->device_info) m_info->device_info = make<NPCF_DEVICE_INFO>();
    auto*& list = m_info->device_info->parameter_list;
    if (!list) list = make<std::vector<NPCF_PARAMETER*>>();
    NPCF_PARAMETER* p = make<NPCF_PARAMETER>();
    p->parameter_type = parameter_type;
    p->block_type = block_type;
    list->push_back(p);
    // Each value's position becomes its offset, so three values give offsets 0 to 2 and a
    // value_count of 3. An empty vector leaves `values` null and the count 0.
    for (UINT i = 0; i < values.size(); ++i) parameter_value(p, values[i], i);
    return p;
}

NPCF_CONST_DATA* NPCF_BUILDER::parameter_value(NPCF_PARAMETER* parameter, UINT value, UINT offset,
                                               const std::string& name)
{
    if (!parameter->values) parameter->values = make<std::vector<NPCF_CONST_DATA*>>();
    NPCF_CONST_DATA* c = make<NPCF_CONST_DATA>();
    *c = NPCF_CONST_DATA(value, offset, name);
    parameter->values->push_back(c);
    // The count follows the highest offset, not the number of entries: offsets 0 and 5 give a
    // value_count of 6 with two entries in the list. Readers must therefore look values up by
    // offset, not by list position.
    if (offset >= parameter->value_count) parameter->value_count = offset + 1;
    return c;
}

// The data is taken as one flat run; `width` alone decides where rows start, so its size should be
// a multiple of the width.
NPCF_ARG* NPCF_BUILDER::uint_arg(UINT arg_type, UINT block_type, UINT width, std::vector<UINT> data)
{
    if (!m_info->device_info) m_info->device_info = make<NPCF_DEVICE_INFO>();
    auto*& list = m_info->device_info->arg_list;
    if (!list) list = make<std::vector<NPCF_ARG*>>();
    NPCF_ARG* a = make<NPCF_ARG>();
    a->arg_type = arg_type;
    a->block_type = block_type;
    a->width = width;
    a->element = NPCF_ARG_UINT;
    a->uint_data = std::move(data);
    list->push_back(a);
    return a;
}

NPCF_ARG* NPCF_BUILDER::byte_arg(UINT arg_type, UINT block_type, UINT width, std::vector<BYTE> data)
{
    // Reuses uint_arg to create and list the record, then switches the element kind, without which
    // row_count would measure the empty uint_data.
    NPCF_ARG* a = uint_arg(arg_type, block_type, width, {});
    a->element = NPCF_ARG_BYTE;
    a->byte_data = std::move(data);
    return a;
}

NPCF_OB_DATA* NPCF_BUILDER::device_option_bits(UINT ob_type, UINT index, UINT size, std::uint64_t value, UINT key,
                                               UINT link)
{
    return device_option_bits(ob_type, index, size, bits_of(value, size), size, key, link);
}

NPCF_OB_DATA* NPCF_BUILDER::device_option_bits(UINT ob_type, UINT index, UINT size, std::vector<BYTE> bits,
                                               UINT length, UINT key, UINT link)
{
    // The field goes into the device's own list, not into that of a dynamic value in the family
    // section.
    if (!m_info->device_info) m_info->device_info = make<NPCF_DEVICE_INFO>();
    return add_option_bits(m_info->device_info->ob_list, ob_type, index, size, std::move(bits), length, key, link);
}

S4_SII* NPCF_BUILDER::s4_frame()
{
    if (!m_info->device_info) m_info->device_info = make<NPCF_DEVICE_INFO>();
    NPCF_DEVICE_INFO* d = m_info->device_info;
    if (!d->s4_s2_list) d->s4_s2_list = make<std::vector<S4_SII*>>();
    S4_SII* f = make<S4_SII>();
    d->s4_s2_list->push_back(f);
    // The count is refreshed on each append; code that pushes to the list directly has to keep it
    // in step itself.
    d->s4_s2_count = static_cast<UINT>(d->s4_s2_list->size());
    return f;
}

S4_SII_BIT* NPCF_BUILDER::s4_bit(S4_SII* frame, UINT dra, UINT number)
{
    // Grows the list so that `dra` is a valid index: DRA 2 on an empty frame makes three entries,
    // with 0 and 1 left null for areas without bits.
    if (frame->dra_list.size() <= dra) frame->dra_list.resize(size_t(dra) + 1, nullptr);
    auto*& entry = frame->dra_list[dra];
    if (!entry) entry = make<std::vector<S4_SII_BIT*>>();
    S4_SII_BIT* b = make<S4_SII_BIT>();
    b->number = number;
    // Bits are appended in call order and not sorted, so callers must add them by ascending number
    // to keep the order readers expect.
    entry->push_back(b);
    return b;
}

// The image bit joins the list of `bit`, but the info under construction owns it, so `bit` must
// come from that same info.
S4_SI* NPCF_BUILDER::s4_si(S4_SII_BIT* bit, UINT frame, UINT bit_number, bool flag, BYTE code)
{
    S4_SI* si = make<S4_SI>();
    si->frame = frame;
    si->bit = bit_number;
    si->flag = flag;
    si->code = code;
    bit->si_list.push_back(si);
    return si;
}

// Replaces both lists as a whole; a second call does not add to the first.
void NPCF_BUILDER::simplified_lutram(std::vector<UINT> cols, std::vector<UINT> rows)
{
    if (!m_info->device_info) m_info->device_info = make<NPCF_DEVICE_INFO>();
    m_info->device_info->simplified_lutram_cols = std::move(cols);
    m_info->device_info->simplified_lutram_rows = std::move(rows);
}
