/*
 * Tells binary design files from text ones and holds binary ones to their protobuf schema without
 * building messages. The walk behind check() and check_split() follows tables made from the
 * descriptors, kept for the whole process under a mutex, and recurses into nested messages until
 * the first fault. On the way it can record field offsets, or split the top level into unread
 * views and a remainder. read_instance() and read_sector() then read such views with a lighter
 * reader that answers just true or false. The views point into the caller's bytes, which must
 * outlive them.
 */
#include "fitbundle/design_wire.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace pb = google::protobuf;

namespace fitbundle_wire {

namespace {


// The low three bits of a tag; the field number is in the bits above. Tag 0x12 (18) is field 2
// with wire type 2, LEN.
enum WIRE : std::uint32_t { VARINT = 0, I64 = 1, LEN = 2, SGROUP = 3, EGROUP = 4, I32 = 5 };

struct TYPE;

// What the walk needs of one field, by field number.
struct FIELD {
    // Null marks a number that the message type does not define.
    const pb::FieldDescriptor* field = nullptr;
    // Null for all other kinds; the TYPE belongs to the same TABLES.
    const TYPE* message = nullptr;  // message fields
    std::uint32_t wire = VARINT;
    // Stays -1 for repeated fields, which may come any number of times. Members of one oneof share
    // a slot.
    int slot = -1;  // singular fields and oneofs: a bit of the message's "seen" mask
    // What the checks need of `field`, taken once.
    pb::FieldDescriptor::CppType cpp_type = pb::FieldDescriptor::CPPTYPE_INT32;
    // Zigzag values need another range test than plain int32, although both have the same
    // cpp_type.
    bool sint32 = false;
    bool packable = false;  // a repeated integer, which may come packed
};

struct TYPE {
    const pb::Descriptor* descriptor = nullptr;
    // Entry 0 stays empty, as field numbers begin at 1. Gaps between numbers hold entries whose
    // `field` is null.
    std::vector<FIELD> by_number;  // index: field number
    int slots = 0;
};

// The default takes in the integer, boolean and enumeration types, sint32 and sint64 among them. A
// group gets SGROUP, which the walk refuses later as a kind not in use.
std::uint32_t wire_of(const pb::FieldDescriptor* f)
{
    switch (f->type()) {
    case pb::FieldDescriptor::TYPE_STRING:
    case pb::FieldDescriptor::TYPE_BYTES:
    case pb::FieldDescriptor::TYPE_MESSAGE:
        return LEN;
    case pb::FieldDescriptor::TYPE_DOUBLE:
    case pb::FieldDescriptor::TYPE_FIXED64:
    case pb::FieldDescriptor::TYPE_SFIXED64:
        return I64;
    case pb::FieldDescriptor::TYPE_FLOAT:
    case pb::FieldDescriptor::TYPE_FIXED32:
    case pb::FieldDescriptor::TYPE_SFIXED32:
        return I32;
    case pb::FieldDescriptor::TYPE_GROUP:
        return SGROUP;
    default:
        return VARINT;
    }
}

// The tables of a root type and every type it reaches, built once.
class TABLES {
public:
    explicit TABLES(const pb::Descriptor* root) { add(root); }
    // The root is the first type that add() pushes, so it stays at the front whatever types
    // follow.
    const TYPE* root() const { return m_types.front().get(); }

private:
    const TYPE* add(const pb::Descriptor* d)
    {
        for (const auto& t : m_types)
            if (t->descriptor == d) return t.get();
        // The new TYPE is listed before its fields are followed, so a message type that contains
        // itself, directly or through others, finds this entry and the recursion ends. Holding it
        // by unique_ptr keeps its address fixed while the vector grows, which the `message`
        // pointers rely on.
        m_types.push_back(std::make_unique<TYPE>());
        TYPE* t = m_types.back().get();
        t->descriptor = d;
        int top = 0;
        for (int i = 0; i < d->field_count(); ++i) top = std::max(top, d->field(i)->number());
        // Sized by the largest number: fields 1, 2 and 9 give ten entries. A type without fields
        // still gets the empty entry 0.
        t->by_number.resize(static_cast<std::size_t>(top) + 1);
        // The slot given to each oneof, -1 until its first member is met. For a singular field
        // followed by a oneof of two members, the field takes slot 0 and both members take slot 1,
        // so two slots are used.
        std::vector<int> oneof_slot(static_cast<std::size_t>(d->oneof_decl_count()), -1);
        for (int i = 0; i < d->field_count(); ++i) {
            const pb::FieldDescriptor* f = d->field(i);
            FIELD& x = t->by_number[static_cast<std::size_t>(f->number())];
            x.field = f;
            x.wire = wire_of(f);
            x.cpp_type = f->cpp_type();
            x.sint32 = f->type() == pb::FieldDescriptor::TYPE_SINT32;
            x.packable = f->is_repeated() && x.wire == VARINT;
            if (const pb::OneofDescriptor* o = f->containing_oneof()) {
                int& slot = oneof_slot[static_cast<std::size_t>(o->index())];
                if (slot < 0) slot = t->slots++;
                x.slot = slot;
            } else if (!f->is_repeated()) {
                x.slot = t->slots++;
            }
        }
        // A second pass, once the type's own table has its final size; the recursive add() calls
        // extend m_types but leave this table alone.
        for (FIELD& x : t->by_number)
            if (x.field && x.field->type() == pb::FieldDescriptor::TYPE_MESSAGE) x.message = add(x.field->message_type());
        return t;
    }

    std::vector<std::unique_ptr<TYPE>> m_types;
};

// Finds or builds the tables for a root, matched by descriptor address. Entries are never removed
// or changed once built, so the returned pointer stays good after the lock is released and several
// walks can read the same tables at once.
const TYPE* tables_of(const pb::Descriptor* root)
{
    static std::mutex mutex;
    static std::vector<std::unique_ptr<TABLES>> all;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& t : all)
        if (t->root()->descriptor == root) return t->root();
    all.push_back(std::make_unique<TABLES>(root));
    return all.back()->root();
}

// The top-level message fields whose contents the walk hands out unread
// (their bounds checked), and where every other top-level field goes.
struct SPLIT {
    // 0 is no field number, so an unset choice matches nothing.
    int first = 0;
    std::vector<std::string_view>* first_parts = nullptr;
    int second = 0;
    std::vector<std::string_view>* second_parts = nullptr;
    std::string* rest = nullptr;
};

// Good for one run. Each step that finds a fault stores it and answers false, and the callers pass
// the false straight up, so nothing is read after the first fault.
class WALK {
public:
    explicit WALK(std::string_view bytes, const SPLIT* split = nullptr) : m_bytes(bytes), m_split(split) {}

    std::optional<FAULT> run(const TYPE& type, OFFSETS* offsets)
    {
        // The result can be dropped: a false answer goes with a stored fault, which is what the
        // caller gets.
        message(type, 0, m_bytes.size(), 0, offsets);
        return std::move(m_fault);
    }

private:
    // The faults are made out of line: the walk over sound bytes (nearly
    // every file) stays small and fast.
    [[gnu::noinline, gnu::cold]] bool fault(std::size_t at, std::string message)
    {
        // The first fault is kept. The constant false lets callers write `return fault(...)`.
        if (!m_fault) m_fault = FAULT{static_cast<std::int64_t>(at), std::move(message)};
        return false;
    }
    [[gnu::noinline, gnu::cold]] bool field_fault(std::size_t at, const TYPE& type, std::uint64_t number,
                                                  std::uint32_t wire)
    {
        // Works out again which test of message() failed, in the same order: unknown number, wrong
        // wire type, then a slot already taken. A new test there that ends in this call needs its
        // own case here, or it would be reported as a repeated field.
        if (number == 0 || number >= type.by_number.size() || !type.by_number[number].field)
            return fault(at, "message type \"" + type.descriptor->full_name() + "\" has no field number " +
                                 std::to_string(number));
        const FIELD& x = type.by_number[number];
        const pb::FieldDescriptor* f = x.field;
        if (wire != x.wire && !(f->is_repeated() && wire == LEN && x.wire == VARINT))
            return fault(at, "field " + f->name() + " of \"" + type.descriptor->full_name() + "\" has wire type " +
                                 std::to_string(wire) + ", not " + std::to_string(x.wire));
        const pb::OneofDescriptor* o = f->containing_oneof();
        return fault(at, o ? "field " + f->name() + " given with another member of oneof " + o->name()
                           : "non-repeated field " + f->name() + " given twice");
    }

    // A number; most of a design's (tags, lengths, small values) take one
    // byte.
    bool varint(std::size_t& at, std::size_t end, std::uint64_t& value)
    {
        // Below 0x80 there is no continuation bit, so the byte is the whole value. Otherwise `at`
        // has not moved and the long form starts again from the same byte.
        if (at < end && static_cast<std::uint8_t>(m_bytes[at]) < 0x80) {
            value = static_cast<std::uint8_t>(m_bytes[at++]);
            return true;
        }
        return long_varint(at, end, value);
    }
    [[gnu::noinline]] bool long_varint(std::size_t& at, std::size_t end, std::uint64_t& value)
    {
        // Faults name the first byte of the number, not the byte where reading stopped.
        const std::size_t start = at;
        value = 0;
        // Seven bits a byte, lowest first: 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
        // Padded forms such as 0x80 0x00 for zero are accepted.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= end) return fault(start, "the bytes end inside a number");
            const auto b = static_cast<std::uint8_t>(m_bytes[at++]);
            // The tenth byte has room for bit 63 alone. Anything above 1 would lose bits or, with
            // the continuation bit set, ask for an eleventh byte.
            if (shift == 63 && b > 1) return fault(start, "a number longer than 64 bits");
            value |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return fault(start, "a number longer than 64 bits");
    }

    // An integer of the field's type: within its range, and for an
    // enumeration one of its values.
    bool scalar(const FIELD& x, std::size_t at, std::uint64_t v)
    {
        const pb::FieldDescriptor* f = x.field;
        // A negative int32 or enumeration value travels sign-extended to 64 bits, so the range is
        // tested on the signed reading. Ten bytes for -1 pass, while 4294967295 is refused for an
        // int32.
        const auto s = static_cast<std::int64_t>(v);
        switch (x.cpp_type) {
        // A sint32 is zigzag coded (-1 is sent as 1, 1 as 2), and every code up to 0xFFFFFFFF
        // decodes to a 32-bit value, so the raw number is compared unsigned.
        case pb::FieldDescriptor::CPPTYPE_INT32:
            if (x.sint32 ? v > 0xFFFFFFFFu
                         : s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
                return fault(at, "value of " + f->name() + " outside a 32-bit signed integer");
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            if (v > 0xFFFFFFFFu) return fault(at, "value of " + f->name() + " outside a 32-bit unsigned integer");
            break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            if (v > 1) return fault(at, "value of " + f->name() + " is neither 0 nor 1");
            break;
        case pb::FieldDescriptor::CPPTYPE_ENUM:
            // The range test has to come before the cast to int: 4294967297 would otherwise shrink
            // to 1 and could pass as a listed value.
            if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max() ||
                !f->enum_type()->FindValueByNumber(static_cast<int>(s)))
                return fault(at, std::to_string(s) + " is not a value of " + f->name() + " (" +
                                     f->enum_type()->full_name() + ")");
            break;
        // The 64-bit integers come here; each value that varint() lets through fits them.
        default:
            break;
        }
        return true;
    }

    // Checks the fields in [at, end) and calls itself for nested messages with a narrower end, so
    // an inner field cannot reach into the bytes of the message around it. Empty bounds are a
    // sound message without fields.
    bool message(const TYPE& type, std::size_t at, std::size_t end, int depth, OFFSETS* offsets)
    {
        // The top message has depth 0, so depth 64 is still read and 65 is refused. This also
        // bounds the recursion on the stack.
        if (depth > kMaxDepth) return fault(at, "messages nested more than " + std::to_string(kMaxDepth) + " deep");
        // (`at` is where the too deep message's fields begin.)
        std::uint64_t seen = 0;  // the schema's messages have fewer than 64 slots
        // Supplies the element half of the key in OFFSETS::nested, so that the nested entry
        // {number, i} belongs to the offset at index i of that field's list.
        std::optional<std::unordered_map<int, int>> count;  // elements so far per field (recording only)
        if (offsets) count.emplace();
        const std::size_t numbers = type.by_number.size();
        // Below the top the split is off: a nested field with the same number as a split one is
        // walked as usual.
        const SPLIT* split = depth == 0 ? m_split : nullptr;
        std::size_t start = at;
        // The top-level field before, unless it was handed out: to the rest.
        auto keep = [&] {
            // Copies the tag and value together, exactly as they stood, so the rest is itself a
            // run of whole fields.
            if (split && at > start) split->rest->append(m_bytes.data() + start, at - start);
        };
        while (at < end) {
            // Has to run before `start` moves on. A field therefore reaches the rest once it has
            // passed its checks.
            keep();
            start = at;
            std::uint64_t tag = 0;
            if (!varint(at, end, tag)) return false;
            const std::uint64_t number = tag >> 3;
            const auto wire = static_cast<std::uint32_t>(tag & 7);
            // Tested on the 64-bit number before it is used as an index or cast to int.
            if (number == 0 || number >= numbers) return field_fault(start, type, number, wire);
            const FIELD& x = type.by_number[number];
            if (!x.field) return field_fault(start, type, number, wire);
            // A repeated integer may come one per tag or as a packed run, and one message may mix
            // both forms.
            const bool packed = x.packable && wire == LEN;
            if (wire != x.wire && !packed) return field_fault(start, type, number, wire);
            if (x.slot >= 0) {
                // A second member of a oneof finds the bit of the first already set, as a singular
                // field given twice does.
                const std::uint64_t bit = std::uint64_t(1) << x.slot;
                if (seen & bit) return field_fault(start, type, number, wire);
                seen |= bit;
            }
            int element = 0;
            if (offsets) element = (*count)[static_cast<int>(number)]++;
            if (x.wire == VARINT && !packed) {
                std::uint64_t v = 0;
                if (!varint(at, end, v) || !scalar(x, start, v)) return false;
                // An unpacked value is recorded at its tag, not at the number after it.
                if (offsets) offsets->fields[static_cast<int>(number)].push_back(static_cast<std::int64_t>(start));
                continue;
            }
            // The 64-bit, 32-bit and group fields end here. Going on would take their first bytes
            // for a length.
            if (x.wire != LEN && !packed)
                return fault(start, "field " + x.field->name() + ": a kind the schema does not use");
            std::uint64_t length = 0;
            if (!varint(at, end, length)) return false;
            // Compared with what is left rather than by adding to `at`, since a length near 2^64
            // would wrap round and look small. With 10 bytes left, length 11 is refused and 10 is
            // taken.
            if (length > end - at) return fault(start, "field " + x.field->name() + " runs past the end of its message");
            const std::size_t inner_end = at + static_cast<std::size_t>(length);
            if (packed) {
                // Each element counts as an occurrence at its own offset.
                if (offsets) --(*count)[static_cast<int>(number)];
                // Bounded by the run, so a number cut off at its end is a fault even if more bytes
                // follow. An empty run is accepted and records nothing.
                while (at < inner_end) {
                    const std::size_t e = at;
                    std::uint64_t v = 0;
                    if (!varint(at, inner_end, v) || !scalar(x, e, v)) return false;
                    if (offsets) {
                        offsets->fields[static_cast<int>(number)].push_back(static_cast<std::int64_t>(e));
                        ++(*count)[static_cast<int>(number)];
                    }
                }
                continue;
            }
            if (offsets) offsets->fields[static_cast<int>(number)].push_back(static_cast<std::int64_t>(start));
            // Asks for a message field as well: a split number that names a field of another kind
            // is checked and kept in the rest.
            if (split && x.message && (static_cast<int>(number) == split->first || static_cast<int>(number) == split->second)) {
                (static_cast<int>(number) == split->first ? split->first_parts : split->second_parts)
                    ->push_back(m_bytes.substr(at, inner_end - at));
                // Moving `start` along leaves keep() nothing to copy, which keeps the handed-out
                // field out of the rest.
                at = start = inner_end;
                continue;
            }
            if (x.message) {
                // The nested entry is made even for an empty message. A singular field has element
                // 0.
                OFFSETS* inner = offsets ? &offsets->nested[{static_cast<int>(number), element}] : nullptr;
                if (!message(*x.message, at, inner_end, depth + 1, inner)) return false;
            }
            // The content of a string or bytes field is skipped here unread; just its length has
            // been checked.
            at = inner_end;
        }
        // The loop copies a field when the next one begins, so the last one is still waiting.
        keep();
        return true;
    }

    std::string_view m_bytes;
    const SPLIT* m_split;
    std::optional<FAULT> m_fault;
};

bool ends_with(std::string_view s, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool is_binary(std::string_view file, std::string_view bytes)
{
    // The suffix settles it whatever the bytes are, and its case matters. Empty content under any
    // other name counts as text.
    if (ends_with(file, ".binpb")) return true;
    if (ends_with(file, ".txtpb") || ends_with(file, ".textproto")) return false;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and pass
        // for control characters.
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The white space let through here can also be wire data: 0x0A is a line feed and the tag
        // of field 1 with wire type LEN. Such a byte alone decides nothing, and the scan goes on.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F) return true;
    }
    return false;
}

namespace {

// A reader of the bytes of one message, field by field, as strict as the
// walk: each read fails where the walk would find a fault (a number that
// does not end or runs past 64 bits, a length past the end, a wire type
// the field does not take, a singular field or oneof twice, a boolean
// other than 0 or 1, an unknown field).
class FIELDS {
public:
    // After a read has failed the position may be in the middle of a value, so the reader is of no
    // further use.
    explicit FIELDS(std::string_view bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    bool at_end() const { return m_p == m_end; }
    // The next field's number and wire type.
    bool next(std::uint32_t& number, std::uint32_t& wire)
    {
        std::uint64_t tag = 0;
        // The limit keeps the cast to 32 bits from turning an oversized number into a known one.
        if (!varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0xFFFFFFFFu) return false;
        number = static_cast<std::uint32_t>(tag >> 3);
        wire = static_cast<std::uint32_t>(tag & 7);
        return true;
    }
    // Marks a singular field (or oneof) by its slot; false the second time.
    bool once(unsigned slot)
    {
        // Slots are chosen by the callers and must stay below the width of m_seen; those used here
        // run from 1 to 4.
        const unsigned bit = 1u << slot;
        if (m_seen & bit) return false;
        m_seen |= bit;
        return true;
    }
    bool bytes(std::uint32_t wire, std::string_view& out)
    {
        std::uint64_t length = 0;
        // The order matters: the length is read for wire type LEN alone, then compared with the
        // bytes left before the pointer moves.
        if (wire != LEN || !varint(length) || length > static_cast<std::uint64_t>(m_end - m_p)) return false;
        out = std::string_view(m_p, static_cast<std::size_t>(length));
        m_p += length;
        return true;
    }
    // Makes no range check; boolean() adds its own.
    bool number(std::uint32_t wire, std::uint64_t& out) { return wire == VARINT && varint(out); }
    bool boolean(std::uint32_t wire, bool& out)
    {
        std::uint64_t v = 0;
        if (!number(wire, v) || v > 1) return false;
        out = v != 0;
        return true;
    }

private:
    bool varint(std::uint64_t& v)
    {
        if (m_p != m_end && static_cast<std::uint8_t>(*m_p) < 0x80) {
            v = static_cast<std::uint8_t>(*m_p++);
            return true;
        }
        v = 0;
        // The same decoding as the walk's, and it has to accept the same numbers. Running out of
        // bytes ends the loop and fails.
        for (int shift = 0; shift < 64 && m_p != m_end; shift += 7) {
            const auto b = static_cast<std::uint8_t>(*m_p++);
            if (shift == 63 && b > 1) return false;
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }

    const char* m_p;
    const char* m_end;
    unsigned m_seen = 0;
};

// Reads every field of `bytes` with `field(number, wire, fields)`, which
// answers false for one it does not take.
template <class FIELD>
bool read_fields(std::string_view bytes, FIELD field)
{
    // A new reader for each message, so the slots begin clear. next() takes just the tag; `field`
    // must take the whole value, or its bytes would be read as the next tag. Empty bytes succeed
    // without a call.
    FIELDS f(bytes);
    std::uint32_t number = 0, wire = 0;
    while (!f.at_end())
        if (!f.next(number, wire) || !field(number, wire, f)) return false;
    return true;
}

bool read_setting(std::string_view bytes, fitbundle_view::SETTING& out)
{
    return read_fields(bytes, [&](std::uint32_t number, std::uint32_t wire, FIELDS& f) {
        switch (number) {
        case fitbundle::SETTING::kNameFieldNumber:
            // The flags are set before the value is read, so after a false answer `out` may be
            // half filled and must not be used.
            out.has_name = true;
            return f.once(1) && f.bytes(wire, out.name);
        case fitbundle::SETTING::kSymFieldNumber:
        case fitbundle::SETTING::kBitsFieldNumber:
            // The oneof: one member, once.
            out.value_case = number == fitbundle::SETTING::kSymFieldNumber ? fitbundle_view::SETTING::SYM
                                                                           : fitbundle_view::SETTING::BITS;
            // Both members use slot 2, so the second of them fails whichever comes first.
            return f.once(2) && f.bytes(wire, out.value);
        case fitbundle::SETTING::kUnusedFieldNumber:
            out.has_unused = true;
            return f.once(3) && f.boolean(wire, out.unused);
        case fitbundle::SETTING::kUsedMaskFieldNumber:
            out.has_used_mask = true;
            return f.once(4) && f.bytes(wire, out.used_mask);
        default:
            return false;
        }
    });
}

bool read_rpi(std::string_view bytes, fitbundle_view::RPI_SETTING& out)
{
    return read_fields(bytes, [&](std::uint32_t number, std::uint32_t wire, FIELDS& f) {
        if (number == fitbundle::RPI_SETTING::kElementFieldNumber) {
            std::uint64_t v = 0;
            out.has_element = true;
            const bool ok = f.once(1) && f.number(wire, v);
            // The 64 bits are taken as two's complement, without zigzag: the ten-byte form of -1
            // gives -1.
            out.element = static_cast<std::int64_t>(v);
            return ok;
        }
        if (number != fitbundle::RPI_SETTING::kBitFieldNumber) return false;
        out.has_bit = true;
        return f.once(2) && f.boolean(wire, out.bit);
    });
}

}  // namespace

bool read_instance(std::string_view bytes, fitbundle_view::INSTANCE& out)
{
    // Lets the caller use one object for many instances without values left from the one before.
    out.clear();
    // Scratch for the nested messages; each is read to its end before the next field overwrites
    // it.
    std::string_view inner;
    return read_fields(bytes, [&](std::uint32_t number, std::uint32_t wire, FIELDS& f) {
        switch (number) {
        case fitbundle::INSTANCE::kNameFieldNumber:
            out.has_name = true;
            return f.once(1) && f.bytes(wire, out.name);
        case fitbundle::INSTANCE::kTypeFieldNumber:
            out.has_type = true;
            return f.once(2) && f.bytes(wire, out.type);
        case fitbundle::INSTANCE::kAttrFieldNumber:
            // An entry is added once the length has proved good; a fault inside the setting then
            // leaves that entry partly filled. No once() here, since attributes repeat.
            return f.bytes(wire, inner) && read_setting(inner, out.add_attr());
        case fitbundle::INSTANCE::kParentFieldNumber:
            out.has_parent = true;
            return f.once(3) && f.bytes(wire, out.parent);
        case fitbundle::INSTANCE::kPathElementFieldNumber:
            out.has_path_element = true;
            return f.once(4) && f.bytes(wire, out.path_element);
        case fitbundle::INSTANCE::kRpiFieldNumber:
            return f.bytes(wire, inner) && read_rpi(inner, out.add_rpi());
        default:
            return false;
        }
    });
}

bool read_sector(std::string_view bytes, fitbundle_view::SECTOR& out)
{
    out.clear();
    return read_fields(bytes, [&](std::uint32_t number, std::uint32_t wire, FIELDS& f) {
        switch (number) {
        case fitbundle::SECTOR::kNameFieldNumber:
            out.has_name = true;
            return f.once(1) && f.bytes(wire, out.name);
        case fitbundle::SECTOR::kName2FieldNumber:
            out.has_name2 = true;
            return f.once(2) && f.bytes(wire, out.name2);
        case fitbundle::SECTOR::kInstanceFieldNumber:
            // Stores the instance as a view and checks its bounds, not its content, so each one
            // still has to go through read_instance().
            return f.bytes(wire, out.instance.emplace_back());
        default:
            return false;
        }
    });
}

std::optional<FAULT> check(std::string_view bytes, const pb::Descriptor* type, OFFSETS* offsets)
{
    // Protobuf's own array parsers take the size as an int, so larger input is refused before the
    // walk.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return FAULT{0, "a binary design of more than " + std::to_string(std::numeric_limits<int>::max()) + " bytes"};
    return WALK(bytes).run(*tables_of(type), offsets);
}

std::optional<FAULT> check_split(std::string_view bytes, const pb::Descriptor* type, int number,
                                 std::vector<std::string_view>& parts, int second,
                                 std::vector<std::string_view>& second_parts, std::string& rest)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return FAULT{0, "a binary design of more than " + std::to_string(std::numeric_limits<int>::max()) + " bytes"};
    // The three outputs are appended to, not cleared, so the caller passes them in empty. After a
    // fault they hold what was gathered before it.
    const SPLIT split{number, &parts, second, &second_parts, &rest};
    return WALK(bytes, &split).run(*tables_of(type), nullptr);
}

}  // namespace fitbundle_wire
