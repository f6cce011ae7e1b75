// The loader of "<device>_asmm.ddb" files: protobuf text format parsed with
// locations, each record handed to the builder with its file and line.
#include "typevault/asmmdb_loader.h"

#include "typevault/asmmdb_builder.h"
#include "typevault/typevault.pb.h"
#include "pathworks/pathworks.h"
#include "noticeboard/noticeboard.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;

// Turns the parser's complaints into the "file:line: text" form that the loader uses for its own
// errors. It appends to the caller's vector by reference, so that vector has to outlive the
// collector.
class COLLECTOR final : public google::protobuf::io::ErrorCollector {
public:
    COLLECTOR(const std::string& file, std::vector<std::string>& errors) : m_file(file), m_errors(errors) {}
    void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override
    {
        m_errors.push_back(m_file + ":" + std::to_string(line + 1) + ": " + msg_input_excerpt(message, 200) +
                           " (column " +
                           std::to_string(column + 1) + ")");
    }
    // Warnings are dropped on purpose: an entry in the error vector stands for a failure, and a
    // warning does not stop the parse.
    void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}

private:
    std::string m_file;
    std::vector<std::string>& m_errors;
};

// A parse-info tree with its message type: answers the line of a field's
// element and the tree of a nested element.
struct NODE {
    const TextFormat::ParseInfoTree* tree;
    const Descriptor* type;

    const FieldDescriptor* field(const char* name) const { return type->FindFieldByName(name); }
    // Gives the 1-based line of a field, or 0 when the field does not appear in the text or there
    // is no tree. `index` picks the element of a repeated field, and -1 is for a field that is not
    // repeated. The name has to be a field of this node's message type.
    int line(const char* name, int index = -1) const
    {
        if (tree == nullptr) return 0;
        auto loc = tree->GetLocation(field(name), index);
        return loc.line < 0 ? 0 : loc.line + 1;
    }
    NODE nested(const char* name, int index) const
    {
        const FieldDescriptor* f = field(name);
        // The message type is carried along even without a tree, so field names can still be
        // looked up in the nested node.
        return NODE{tree ? tree->GetTreeForNested(f, index) : nullptr, f->message_type()};
    }
};

// Walks the parsed records and replays them as builder calls. The state lasts for one file: the
// name sets find duplicates, and the counters limit what all generators make together. A faulty
// record is reported and skipped, and the walk goes on, so one run can report several errors.
struct LOADER {
    ASMMDB_BUILDER& b;
    std::string file;
    std::vector<std::string>& errors;
    std::set<std::string> block_names, sector_names, device_names;

    // Records a name and reports its second use at the line of that second use. Each kind of
    // record has its own set, so a block type and a sector type may share a name.
    bool fresh(std::set<std::string>& names, const std::string& name, int line, const char* what)
    {
        if (names.insert(name).second) return true;
        error(line, std::string(what) + " " + name + " given twice");
        return false;
    }
    // The generators of the whole file make at most ASMMDB_LIMITS::kGenerated
    // entries and kNameBytes bytes of names (`prefix` bytes and a number
    // each).
    std::uint64_t generated = 0;
    // Counts an estimate of the name bytes, not the exact length, because the digits of each
    // number are taken at their longest.
    std::uint64_t name_bytes = 0;
    // Has to be called before the entries are made, since its purpose is to refuse a huge count
    // before memory is spent on it. The totals are for the file, so many small ranges add up. For
    // example, 1000 entries with a prefix of 4 bytes add 1000 to `generated` and 1000 * (4 + 10) =
    // 14000 to `name_bytes`.
    bool countable(std::uint64_t count, std::size_t prefix, int line, const char* what)
    {
        generated += count;
        // Ten bytes are enough for the digits of the largest 32-bit number, 4294967295.
        name_bytes += count * (prefix + 10);
        if (generated <= ASMMDB_LIMITS::kGenerated && name_bytes <= ASMMDB_LIMITS::kNameBytes) return true;
        error(line, std::string(what) + " of " + std::to_string(count) + " entries: the file's generators make more than " +
                        (generated > ASMMDB_LIMITS::kGenerated ? std::to_string(ASMMDB_LIMITS::kGenerated) + " entries"
                                                               : std::to_string(ASMMDB_LIMITS::kNameBytes) + " bytes of names"));
        return false;
    }
    // Sets the file and line that the builder connects with the calls that follow. It has to be
    // called again whenever the walk moves on to another record, or later builder errors would
    // name the wrong line.
    void at(int line) { b.set_origin(file, line); }
    void error(int line, const std::string& text)
    {
        errors.push_back(file + ":" + std::to_string(line) + ": " + msg_input_excerpt(text, 300));
    }

    // Finds the namespace number by comparing with the name of each one. `out` is written only on
    // success, and the error is already recorded when this returns false, so callers just skip the
    // record.
    bool nspace(const std::string& name, int line, std::uint32_t& out)
    {
        for (std::uint32_t ns = 0; ns < IASMMDB::MAX_NSPACE; ++ns)
            if (name == asmmdb_nspace_name(ns)) {
                out = ns;
                return true;
            }
        error(line, "unknown namespace \"" + msg_input_excerpt(name) + "\"");
        return false;
    }
    bool kind(const std::string& name, int line, std::int32_t& out)
    {
        out = asmmdb_sector_type_of(name.c_str());
        // The lookup result is written to `out` before this test, so on failure `out` may hold a
        // number outside the valid range and callers must go by the return value.
        if (out >= 0 && out < IASMMDB::MAX_TYPE) return true;
        error(line, "unknown sector kind \"" + msg_input_excerpt(name) + "\"");
        return false;
    }

    void block(const hostdb::BlockType& m, const NODE& n);
    void sector(const hostdb::SectorType& m, const NODE& n);
    void device(const hostdb::DeviceType& m, const NODE& n);
    bool area(ASMMDB_BUILDER::PBLOCK& p, const hostdb::Area& a, int line, std::uint32_t step_index);
};

// Adds one block type. The order of the parts matters: attributes and bits go to the builder
// before the mappings that refer to them by name.
void LOADER::block(const hostdb::BlockType& m, const NODE& n)
{
    if (!fresh(block_names, m.name(), n.line("name"), "block type")) return;
    at(n.line("name"));
    auto bt = b.block_type(m.name());
    for (int i = 0; i < m.attribute_size(); ++i) {
        const auto& a = m.attribute(i);
        int line = n.line("attribute", i);
        at(line);
        // Values make an enum and a width makes a bit vector, so an attribute with both has no
        // clear kind. One with neither falls through to the enum branch with an empty value list.
        if (a.value_size() > 0 && a.width() > 0) {
            error(line, "attribute " + a.name() + " has both values and a width");
            continue;
        }
        if (a.value_size() > 0 || a.width() == 0)
            bt.enum_attribute(a.name(), std::vector<std::string>(a.value().begin(), a.value().end()));
        else
            bt.bitvec_attribute(a.name(), a.width());
    }
    // Bits and bit ranges in file order.
    std::vector<std::pair<int, int>> order;  // (line, index; ranges as -1 - index)
    // The message keeps single bits and ranges in two separate lists, which loses their order
    // relative to each other. One list of line numbers brings it back. Ranges are stored as
    // negative numbers: range 0 becomes -1 and range 2 becomes -3, and -1 - (-3) gives 2 again.
    for (int i = 0; i < m.bit_size(); ++i) order.emplace_back(n.line("bit", i), i);
    for (int i = 0; i < m.bit_range_size(); ++i) order.emplace_back(n.line("bit_range", i), -1 - i);
    // The sort is stable so that entries on the same line keep the order in which they were added:
    // single bits first, then ranges, each in their own file order.
    std::stable_sort(order.begin(), order.end(), [](auto& l, auto& r) { return l.first < r.first; });
    for (auto [line, i] : order) {
        at(line);
        if (i >= 0) {
            const auto& x = m.bit(i);
            // An abit-only entry makes no plain bit, so an image index, which belongs to a plain
            // bit, is refused for it below.
            if (!x.abit_only()) bt.bit(x.name(), x.inverted(), x.excluded());
            if (x.has_image_index()) {
                if (x.abit_only())
                    error(line, "addressable bit " + x.name() + " has an image index but no bit");
                else
                    bt.image_index(x.name(), x.image_index());
            }
            if (!x.nspace().empty()) {
                std::uint32_t ns = 0;
                if (nspace(x.nspace(), line, ns)) bt.abit(x.name(), ns, x.a0(), x.a1(), x.inverted(), x.excluded());
                if (x.has_mask_bit()) bt.mask_bit(x.name(), x.mask_bit());
                if (x.unlisted()) bt.unlisted(x.name());
            } else if (x.abit_only()) {
                // Without a namespace there is no address, and without a plain bit nothing else is
                // left to add, so such an entry would do nothing.
                error(line, "addressable bit " + x.name() + " without a namespace");
            } else if (x.has_mask_bit() || x.unlisted()) {
                error(line, "bit " + x.name() + " has a mask bit or a listing flag but no namespace");
            }
            continue;
        }
        const auto& r = m.bit_range(-1 - i);
        // Gives up the whole block type, not just this range, since going on would only make more
        // entries past the limit.
        if (!countable(r.count(), r.prefix().size(), line, "bit range")) return;
        std::uint32_t ns = 0;
        bool addressed = !r.nspace().empty() && nspace(r.nspace(), line, ns);
        // A range with a misspelled namespace is skipped whole; a range with no namespace at all
        // is valid and makes plain bits only.
        if (!r.nspace().empty() && !addressed) continue;
        for (std::uint32_t k = 0; k < r.count(); ++k) {
            std::string name = r.prefix() + std::to_string(k);
            bt.bit(name, r.inverted(), r.excluded());
            // Both address parts move by their own step. With a0 = 5, a0_step = 2, a1 = 7 and
            // a1_step = 0, the bit with k = 3 is at (11, 7).
            if (addressed) bt.abit(name, ns, r.a0() + k * r.a0_step(), r.a1() + k * r.a1_step(), r.inverted(), r.excluded());
        }
    }
    for (int i = 0; i < m.mapping_size(); ++i) {
        const auto& x = m.mapping(i);
        int line = n.line("mapping", i);
        at(line);
        // Bits named one by one come first and the generated ones follow. This order counts,
        // because patterns and positions are matched to the bits by their place in this list.
        std::vector<std::string> bits(x.bit().begin(), x.bit().end());
        if (x.has_bits_from() && !countable(x.bits_from().count(), x.bits_from().prefix().size(), line, "bit names")) return;
        if (x.has_bits_from())
            for (std::uint32_t k = 0; k < x.bits_from().count(); ++k)
                bits.push_back(x.bits_from().prefix() + std::to_string(x.bits_from().first() + k));
        // The kind of mapping is not stated in the file but follows from the fields: positions or
        // identity make it a bit vector, anything else is an enum.
        bool is_bitvec = x.position_size() > 0 || x.identity();
        if (is_bitvec && x.pattern_size() > 0) {
            error(line, "mapping of " + x.attribute() + " has both patterns and positions");
            continue;
        }
        if (is_bitvec) {
            std::vector<std::int32_t> pos(x.position().begin(), x.position().end());
            if (x.identity()) {
                if (!pos.empty()) {
                    error(line, "mapping of " + x.attribute() + " has both identity and positions");
                    continue;
                }
                // Identity is short for positions 0, 1, 2 and so on, one for each bit: four bits
                // give 0, 1, 2, 3.
                for (std::size_t k = 0; k < bits.size(); ++k) pos.push_back(static_cast<std::int32_t>(k));
            }
            bt.map_bitvec(x.attribute(), bits, pos);
        } else {
            std::vector<std::vector<std::uint32_t>> values;
            bool ok = true;
            for (const std::string& p : x.pattern()) {
                auto& v = values.emplace_back();
                for (char c : p) {
                    // Spaces and underscores only group digits for the reader, so "10_1 0" gives
                    // the values 1, 0, 1, 0.
                    if (c == ' ' || c == '_') continue;
                    if (c < '0' || c > '4') {
                        error(line, "mapping of " + msg_input_excerpt(x.attribute()) + ": pattern \"" +
                                        msg_input_excerpt(p) + "\" holds '" +
                                        std::string(1, c) + "', not a bit value 0..4");
                        ok = false;
                        break;
                    }
                    v.push_back(static_cast<std::uint32_t>(c - '0'));
                }
            }
            // One bad character drops the whole mapping, but the loop above still checks the
            // remaining patterns, so each bad pattern is reported.
            if (ok) bt.map_enum(x.attribute(), bits, values);
        }
    }
    for (int i = 0; i < m.rename_size(); ++i) {
        at(n.line("rename", i));
        bt.rename(m.rename(i).bitmodel(), m.rename(i).flat());
    }
}

// Adds one area to a physical block. `k` is the block's number within its range and multiplies the
// steps; a single block passes 0, so steps have no effect there. With offset 100 and offset_step
// 8, k = 3 gives offset 124, while the length stays the same.
bool LOADER::area(ASMMDB_BUILDER::PBLOCK& p, const hostdb::Area& a, int line, std::uint32_t k)
{
    std::uint32_t ns = 0;
    if (!nspace(a.nspace(), line, ns)) return false;
    // Moves the origin to the line of the area, so a builder error about it points there and not
    // at the physical block.
    at(line);
    if (IASMMDB::nspace_dimension(ns) == 1)
        p.area_1d(ns, a.offset() + k * a.offset_step(), a.length());
    else
        p.area_2d(ns, a.first_address() + k * a.address_step(), a.num_addresses(), a.first_data() + k * a.data_step(),
                  a.num_data());
    return true;
}

void LOADER::sector(const hostdb::SectorType& m, const NODE& n)
{
    int line = n.line("name");
    if (!fresh(sector_names, m.name(), line, "sector type")) return;
    std::int32_t k = 0;
    // A file that leaves out the kind has no line for it, and line() then gives 0, so the error
    // uses the line of the sector's name instead.
    if (!kind(m.kind(), n.line("kind") ? n.line("kind") : line, k)) return;
    at(line);
    auto st = b.sector_type(m.name(), k);
    if (m.global_uids()) st.global_uids(true);
    for (int i = 0; i < m.nspace_size(); ++i) {
        const auto& x = m.nspace(i);
        int l = n.line("nspace", i);
        std::uint32_t ns = 0;
        if (!nspace(x.nspace(), l, ns)) continue;
        at(l);
        if (IASMMDB::nspace_dimension(ns) == 1) {
            // Zero counts as not given here, so writing data_width: 0 for a one-dimensional
            // namespace is accepted.
            if (x.data_width() || x.add_width()) {
                error(l, std::string("namespace ") + x.nspace() + " is one-dimensional: give width only");
                continue;
            }
            st.nspace_1d(ns, x.width());
        } else {
            if (x.width()) {
                error(l, std::string("namespace ") + x.nspace() + " is two-dimensional: give data_width and add_width");
                continue;
            }
            st.nspace_2d(ns, x.data_width(), x.add_width());
        }
    }
    // Physical blocks and ranges in file order.
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < m.pblock_size(); ++i) order.emplace_back(n.line("pblock", i), i);
    for (int i = 0; i < m.pblock_range_size(); ++i) order.emplace_back(n.line("pblock_range", i), -1 - i);
    std::stable_sort(order.begin(), order.end(), [](auto& x, auto& y) { return x.first < y.first; });
    for (auto [pline, i] : order) {
        if (i >= 0) {
            const auto& x = m.pblock(i);
            NODE pn = n.nested("pblock", i);
            at(pline);
            // The handle `p` stands for the block just added, and the calls below add to that
            // block.
            auto p = st.pblock(x.uid(), x.block_type());
            if (x.excluded()) p.excluded(true);
            if (x.has_used_mask()) p.used_mask(x.used_mask());
            for (int j = 0; j < x.area_size(); ++j) area(p, x.area(j), pn.line("area", j), 0);
            continue;
        }
        const auto& x = m.pblock_range(-1 - i);
        if (!countable(x.count(), x.uid_prefix().size(), pline, "physical-block range")) return;
        NODE pn = n.nested("pblock_range", -1 - i);
        for (std::uint32_t c = 0; c < x.count(); ++c) {
            // Repeated for each block because area() moves the origin to its own line; without it
            // the second and later blocks of a range would carry the line of the last area.
            at(pline);
            // Numbering starts at first(), while the steps of the areas count from 0: with first =
            // 10, the block named with 10 uses c = 0.
            auto p = st.pblock(x.uid_prefix() + std::to_string(x.first() + c), x.block_type());
            if (x.has_used_mask()) p.used_mask(x.used_mask());
            for (int j = 0; j < x.area_size(); ++j) area(p, x.area(j), pn.line("area", j), c);
        }
    }
}

// Adds one device with its sectors, and then the grid sizes that are given explicitly. Sectors
// refer to their sector type by name.
void LOADER::device(const hostdb::DeviceType& m, const NODE& n)
{
    if (!fresh(device_names, m.name(), n.line("name"), "device")) return;
    at(n.line("name"));
    auto dv = b.device(m.name(), m.icd_device(), m.icd_version());
    // Sectors and sector grids in file order.
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < m.sector_size(); ++i) order.emplace_back(n.line("sector", i), i);
    for (int i = 0; i < m.sector_grid_size(); ++i) order.emplace_back(n.line("sector_grid", i), -1 - i);
    std::stable_sort(order.begin(), order.end(), [](auto& x, auto& y) { return x.first < y.first; });
    for (auto [line, i] : order) {
        std::int32_t k = 0;
        if (i >= 0) {
            const auto& x = m.sector(i);
            if (!kind(x.kind(), line, k)) continue;
            at(line);
            // A single sector can carry its own druvel and uid; sectors made by a grid below pass
            // neither.
            dv.sector(k, x.x0(), x.x1(), x.sector_type(), x.druvel(), x.uid());
            continue;
        }
        const auto& x = m.sector_grid(-1 - i);
        if (!kind(x.kind(), line, k)) continue;
        // The product is taken in 64 bits. In 32 bits, a grid of 65536 by 65536 would wrap to 0
        // and pass the limit.
        if (!countable(std::uint64_t(x.rows()) * x.columns(), 0, line, "sector grid")) return;
        at(line);
        // Fills the grid row by row, with the sector at (r, c) getting exactly these coordinates,
        // counted from 0.
        for (std::uint32_t r = 0; r < x.rows(); ++r)
            for (std::uint32_t c = 0; c < x.columns(); ++c) dv.sector(k, r, c, x.sector_type());
    }
    for (int i = 0; i < m.grid_size(); ++i) {
        const auto& x = m.grid(i);
        int line = n.line("grid", i);
        std::int32_t k = 0;
        if (!kind(x.kind(), line, k)) continue;
        at(line);
        dv.grid(k, x.rows(), x.columns());
    }
}

}  // namespace

// Works in three stages: the text parser, the replay into the builder, and the build. Each stage
// can fail and then gives null. New errors are added to the caller's vector, and those already in
// it are kept.
ASMMDB_ITYPE_FACTORY* asmmdb_parse_type_factory(const std::string& text, const std::string& file_name,
                                                std::vector<std::string>* errors)
{
    std::vector<std::string> local;
    // With no vector from the caller, the errors go to a local one, so the code below never has to
    // test for null.
    std::vector<std::string>& errs = errors ? *errors : local;
    hostdb::AsmmDb db;
    TextFormat::Parser parser;
    COLLECTOR collector(file_name, errs);
    TextFormat::ParseInfoTree tree;
    parser.RecordErrorsTo(&collector);
    parser.WriteLocationsTo(&tree);
    if (!parser.ParseFromString(text, &db)) {
        // Makes sure that a failed parse leaves at least one message, even if the parser reported
        // none.
        if (errs.empty()) errs.push_back(file_name + ":0: malformed database");
        return nullptr;
    }
    NODE root{&tree, hostdb::AsmmDb::descriptor()};
    ASMMDB_BUILDER b(db.family());
    // The vector may already hold errors from the caller, so the test further down compares the
    // size with this one instead of asking whether it is empty.
    std::size_t before = errs.size();
    LOADER l{b, file_name, errs, {}, {}, {}};
    if (db.family().empty()) l.error(1, "database without a family");
    for (int i = 0; i < db.nspace_rule_size(); ++i) {
        const auto& r = db.nspace_rule(i);
        int line = root.line("nspace_rule", i);
        std::uint32_t ns = 0;
        if (!l.nspace(r.nspace(), line, ns)) continue;
        l.at(line);
        // A width of 0 stands for "not given" and is replaced by the default, so a rule may set
        // only one of the two widths.
        b.nspace_rule(ns, r.word_width() ? r.word_width() : ASMMDB_TYPE_NSPACE::kDefaultWordWidth,
                      r.chain_width() ? r.chain_width() : ASMMDB_TYPE_NSPACE::kDefaultChainWidth);
    }
    for (int i = 0; i < db.block_type_size(); ++i) l.block(db.block_type(i), root.nested("block_type", i));
    for (int i = 0; i < db.sector_type_size(); ++i) l.sector(db.sector_type(i), root.nested("sector_type", i));
    for (int i = 0; i < db.device_size(); ++i) l.device(db.device(i), root.nested("device", i));
    // Checked after all records have been replayed, so the errors of the whole file are collected,
    // and before the build, so a database with skipped records is never built.
    if (errs.size() != before) return nullptr;
    ASMMDB_ITYPE_FACTORY* f = b.build(false);
    // The builder is a local object and dies on return, so its errors are copied out here.
    if (f == nullptr) errs.insert(errs.end(), b.errors().begin(), b.errors().end());
    return f;
}

ASMMDB_ITYPE_FACTORY* asmmdb_load_type_factory(const std::string& path, std::string* error)
{
    std::vector<std::string> errors;
    ASMMDB_ITYPE_FACTORY* f = nullptr;
    // Checked before the open (opening a pipe would wait for a writer): a
    // file that is not there or cannot be read is said so, not by a line.
    std::string refusal = fio_unreadable_input(path);
    std::ifstream in;
    if (refusal.empty()) {
        // Binary mode keeps the bytes as they are on each platform, so the parser gets exactly the
        // contents of the file.
        in.open(path, std::ios::binary);
        if (!in) refusal = path + ": cannot be read";
    }
    if (!refusal.empty()) {
        errors.push_back(refusal);
    } else {
        std::stringstream ss;
        ss << in.rdbuf();
        // An empty text would be a valid message without any fields and would fail later with the
        // message about a missing family, so it gets its own message here.
        if (ss.str().empty())
            errors.push_back(path + ": the file is empty, no assembler database");
        else
            f = asmmdb_parse_type_factory(ss.str(), path, &errors);
    }
    // Only the first error is handed over. The fallback text covers a null factory with no
    // recorded error.
    if (f == nullptr && error != nullptr) *error = errors.empty() ? path + ":0: malformed database" : errors.front();
    return f;
}
