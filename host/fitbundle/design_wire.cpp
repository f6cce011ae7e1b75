#include "fitbundle/design_wire.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace pb = google::protobuf;

namespace fitbundle_wire {

namespace {


enum WIRE : std::uint32_t { VARINT = 0, I64 = 1, LEN = 2, SGROUP = 3, EGROUP = 4, I32 = 5 };

struct TYPE;

// What the walk needs of one field, by field number.
struct FIELD {
    const pb::FieldDescriptor* field = nullptr;
    const TYPE* message = nullptr;  // message fields
    std::uint32_t wire = VARINT;
    int slot = -1;  // singular fields and oneofs: a bit of the message's "seen" mask
};

struct TYPE {
    const pb::Descriptor* descriptor = nullptr;
    std::vector<FIELD> by_number;  // index: field number
    int slots = 0;
};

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
    const TYPE* root() const { return m_types.front().get(); }

private:
    const TYPE* add(const pb::Descriptor* d)
    {
        for (const auto& t : m_types)
            if (t->descriptor == d) return t.get();
        m_types.push_back(std::make_unique<TYPE>());
        TYPE* t = m_types.back().get();
        t->descriptor = d;
        int top = 0;
        for (int i = 0; i < d->field_count(); ++i) top = std::max(top, d->field(i)->number());
        t->by_number.resize(static_cast<std::size_t>(top) + 1);
        std::vector<int> oneof_slot(static_cast<std::size_t>(d->oneof_decl_count()), -1);
        for (int i = 0; i < d->field_count(); ++i) {
            const pb::FieldDescriptor* f = d->field(i);
            FIELD& x = t->by_number[static_cast<std::size_t>(f->number())];
            x.field = f;
            x.wire = wire_of(f);
            if (const pb::OneofDescriptor* o = f->containing_oneof()) {
                int& slot = oneof_slot[static_cast<std::size_t>(o->index())];
                if (slot < 0) slot = t->slots++;
                x.slot = slot;
            } else if (!f->is_repeated()) {
                x.slot = t->slots++;
            }
        }
        for (FIELD& x : t->by_number)
            if (x.field && x.field->type() == pb::FieldDescriptor::TYPE_MESSAGE) x.message = add(x.field->message_type());
        return t;
    }

    std::vector<std::unique_ptr<TYPE>> m_types;
};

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

class WALK {
public:
    explicit WALK(std::string_view bytes) : m_bytes(bytes) {}

    std::optional<FAULT> run(const TYPE& type, OFFSETS* offsets)
    {
        message(type, 0, m_bytes.size(), 0, offsets);
        return std::move(m_fault);
    }

private:
    bool fault(std::size_t at, std::string message)
    {
        if (!m_fault) m_fault = FAULT{static_cast<std::int64_t>(at), std::move(message)};
        return false;
    }

    bool varint(std::size_t& at, std::size_t end, std::uint64_t& value)
    {
        const std::size_t start = at;
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= end) return fault(start, "the bytes end inside a number");
            const auto b = static_cast<std::uint8_t>(m_bytes[at++]);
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
        const auto s = static_cast<std::int64_t>(v);
        switch (f->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            if (f->type() == pb::FieldDescriptor::TYPE_SINT32 ? v > 0xFFFFFFFFu
                                                              : s < std::numeric_limits<std::int32_t>::min() ||
                                                                    s > std::numeric_limits<std::int32_t>::max())
                return fault(at, "value of " + f->name() + " outside a 32-bit signed integer");
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            if (v > 0xFFFFFFFFu) return fault(at, "value of " + f->name() + " outside a 32-bit unsigned integer");
            break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            if (v > 1) return fault(at, "value of " + f->name() + " is neither 0 nor 1");
            break;
        case pb::FieldDescriptor::CPPTYPE_ENUM:
            if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max() ||
                !f->enum_type()->FindValueByNumber(static_cast<int>(s)))
                return fault(at, std::to_string(s) + " is not a value of " + f->name() + " (" +
                                     f->enum_type()->full_name() + ")");
            break;
        default:
            break;
        }
        return true;
    }

    bool message(const TYPE& type, std::size_t at, std::size_t end, int depth, OFFSETS* offsets)
    {
        if (depth > kMaxDepth) return fault(at, "messages nested more than " + std::to_string(kMaxDepth) + " deep");
        // (`at` is where the too deep message's fields begin.)
        std::uint64_t seen = 0;  // the schema's messages have fewer than 64 slots
        std::unordered_map<int, int> count;  // elements so far per field (recording only)
        while (at < end) {
            const std::size_t start = at;
            std::uint64_t tag = 0;
            if (!varint(at, end, tag)) return false;
            const std::uint64_t number = tag >> 3;
            const auto wire = static_cast<std::uint32_t>(tag & 7);
            if (number == 0 || number >= type.by_number.size() || !type.by_number[number].field)
                return fault(start, "message type \"" + type.descriptor->full_name() + "\" has no field number " +
                                        std::to_string(number));
            const FIELD& x = type.by_number[number];
            const pb::FieldDescriptor* f = x.field;
            const bool packed = f->is_repeated() && wire == LEN && x.wire == VARINT;
            if (wire != x.wire && !packed)
                return fault(start, "field " + f->name() + " of \"" + type.descriptor->full_name() +
                                        "\" has wire type " + std::to_string(wire) + ", not " + std::to_string(x.wire));
            if (x.slot >= 0) {
                const std::uint64_t bit = std::uint64_t(1) << x.slot;
                if (seen & bit) {
                    const pb::OneofDescriptor* o = f->containing_oneof();
                    return fault(start, o ? "field " + f->name() + " given with another member of oneof " + o->name()
                                          : "non-repeated field " + f->name() + " given twice");
                }
                seen |= bit;
            }
            int element = 0;
            if (offsets) element = count[static_cast<int>(number)]++;
            if (x.wire == VARINT && !packed) {
                std::uint64_t v = 0;
                if (!varint(at, end, v) || !scalar(x, start, v)) return false;
                if (offsets) offsets->fields[static_cast<int>(number)].push_back(static_cast<std::int64_t>(start));
                continue;
            }
            if (x.wire != LEN && !packed) return fault(start, "field " + f->name() + ": a kind the schema does not use");
            std::uint64_t length = 0;
            if (!varint(at, end, length)) return false;
            if (length > end - at) return fault(start, "field " + f->name() + " runs past the end of its message");
            const std::size_t inner_end = at + static_cast<std::size_t>(length);
            if (packed) {
                // Each element counts as an occurrence at its own offset.
                if (offsets) --count[static_cast<int>(number)];
                while (at < inner_end) {
                    const std::size_t e = at;
                    std::uint64_t v = 0;
                    if (!varint(at, inner_end, v) || !scalar(x, e, v)) return false;
                    if (offsets) {
                        offsets->fields[static_cast<int>(number)].push_back(static_cast<std::int64_t>(e));
                        ++count[static_cast<int>(number)];
                    }
                }
                continue;
            }
            if (offsets) offsets->fields[static_cast<int>(number)].push_back(static_cast<std::int64_t>(start));
            if (x.message) {
                OFFSETS* inner = offsets ? &offsets->nested[{static_cast<int>(number), element}] : nullptr;
                if (!message(*x.message, at, inner_end, depth + 1, inner)) return false;
            }
            at = inner_end;
        }
        return true;
    }

    std::string_view m_bytes;
    std::optional<FAULT> m_fault;
};

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool is_binary(std::string_view file, std::string_view bytes)
{
    if (ends_with(file, ".binpb")) return true;
    if (ends_with(file, ".txtpb") || ends_with(file, ".textproto")) return false;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F) return true;
    }
    return false;
}

void split(std::string_view bytes, int number, std::vector<std::string_view>& parts, std::string& rest)
{
    auto varint = [&](std::size_t& at) {
        std::uint64_t v = 0;
        for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
            const auto b = static_cast<std::uint8_t>(bytes[at++]);
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return v;
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t start = at;
        const std::uint64_t tag = varint(at);
        std::size_t end = at;
        switch (tag & 7) {
        case VARINT:
            varint(end);
            break;
        case I64:
            end += 8;
            break;
        case I32:
            end += 4;
            break;
        default: {
            const std::uint64_t length = varint(end);
            at = end;
            end = at + static_cast<std::size_t>(length);
            if ((tag >> 3) == static_cast<std::uint64_t>(number)) {
                parts.push_back(bytes.substr(at, end - at));
                at = end;
                continue;
            }
        }
        }
        end = std::min(end, bytes.size());
        rest.append(bytes.data() + start, end - start);
        at = end;
    }
}

std::optional<FAULT> check(std::string_view bytes, const pb::Descriptor* type, OFFSETS* offsets)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return FAULT{0, "a binary design of more than " + std::to_string(std::numeric_limits<int>::max()) + " bytes"};
    return WALK(bytes).run(*tables_of(type), offsets);
}

}  // namespace fitbundle_wire
