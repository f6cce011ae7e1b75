// CRF routing and RPI assembly over table-driven fakes: the routing object
// (set_route and its count), the network walk, the check of routed
// elements, the weak defaults, and the RPI writer with its errors.
#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_crf_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_route_info.h"
#include "bitforge/asm2_rpi_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/stub_device.h"
#include "bitmodel/asmm.h"
#include "common/test_support.h"
#include "fitbundle/dbcm_loader.h"
#include "partcatalog/partcatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// One bit of a fake group. get_flat_address returns address, get_encoded_bit_high returns high and
// use_encoded_setting returns encoded, so the three can be combined freely, even as a plain bit
// with high set.
struct BIT {
    std::int32_t address;
    bool high;
    bool encoded;
};

// A route info answering from tables: graph index i has gid gids[i]; each
// gid has bit groups and exclusion groups; destinations name a source's
// group. Every bit-group query is logged.
class FAKE_ROUTE_INFO final : public ASM2_IROUTE_INFO {
public:
    std::vector<std::uint32_t> gids;
    // The outer vector is indexed by group number and the inner one by bit number, both from 0.
    std::map<std::uint32_t, std::vector<std::vector<BIT>>> groups;
    // Holds group numbers that index groups of the same gid, not bits; their order is the order in
    // which the groups are handed out.
    std::map<std::uint32_t, std::vector<std::int32_t>> exclusions;
    // The key is (source, destination) and the value a group of the source. A missing pair is
    // answered with -1, and a test can store another negative number.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> destinations;
    std::vector<unsigned> kind_gids;  // of element kind 1638, in graph order
    // Filled by get_flat_address and get_encoded_bit_high only, as "query gid/group/bit", so it
    // shows the relative order of these two queries.
    std::vector<std::string> log;

    std::uint32_t get_global_id(DYGR_GRAPH_TYPE, int node_index) override
    {
        // at() throws on an index outside the table, so a walk that strays fails instead of
        // getting an invented gid.
        return gids.at(static_cast<std::size_t>(node_index));
    }
    std::int32_t get_dest_bit_group(std::uint32_t s, std::uint32_t d) override
    {
        auto it = destinations.find({s, d});
        return it == destinations.end() ? -1 : it->second;
    }
    std::int32_t get_exclusion_group_count(std::uint32_t gid) override
    {
        // operator[] adds an empty list for an unknown gid, which makes the count 0 for elements
        // without exclusions rather than an exception.
        return static_cast<std::int32_t>(exclusions[gid].size());
    }
    std::int32_t get_exclusion_bit_group(std::uint32_t gid, std::int32_t i) override
    {
        return exclusions[gid].at(static_cast<std::size_t>(i));
    }
    std::int32_t get_bits_in_group(std::uint32_t gid, std::int32_t g) override
    {
        return static_cast<std::int32_t>(group(gid, g).size());
    }
    std::int32_t get_flat_address(std::uint32_t gid, std::int32_t g, std::int32_t b) override
    {
        log.push_back("address " + std::to_string(gid) + "/" + std::to_string(g) + "/" + std::to_string(b));
        return bit(gid, g, b).address;
    }
    bool get_encoded_bit_high(std::uint32_t gid, std::int32_t g, std::int32_t b) override
    {
        log.push_back("high " + std::to_string(gid) + "/" + std::to_string(g) + "/" + std::to_string(b));
        return bit(gid, g, b).high;
    }
    bool use_encoded_setting(std::uint32_t gid, std::int32_t g, std::int32_t b) override
    {
        return bit(gid, g, b).encoded;
    }
    bool is_loaded() override { return true; }
    bool load_data() override { return true; }
    int get_num_nodes(DYGR_GRAPH_TYPE) override { return static_cast<int>(gids.size()); }
    std::uint32_t get_node_global_id(DYGR_GRAPH_TYPE, int i) override { return gids.at(static_cast<std::size_t>(i)); }
    DYGR_FORWARD_ITERATOR_RANGE<unsigned> get_gids_of_kind() override
    {
        // The range points into kind_gids itself, so the vector must not change while a caller
        // still iterates over it.
        return {kind_gids.data(), kind_gids.data() + kind_gids.size()};
    }
    bool is_element_kind(std::uint32_t gid) override
    {
        for (unsigned g : kind_gids)
            if (g == gid) return true;
        return false;
    }
    std::string print(std::uint32_t gid) override { return std::to_string(gid); }
    ASM2_IVDL_TRANSLATOR* get_vdl_translator() override { return nullptr; }

private:
    // Both lookups use at(), so asking for a gid, group or bit that the test did not set up
    // throws.
    const std::vector<BIT>& group(std::uint32_t gid, std::int32_t g) { return groups.at(gid).at(static_cast<std::size_t>(g)); }
    const BIT& bit(std::uint32_t gid, std::int32_t g, std::int32_t b) { return group(gid, g).at(static_cast<std::size_t>(b)); }
};

// Records the routing bits; a bit counts as set once any value reached it.
class FAKE_LISTENER final : public ASM2_CRF_IROUTING_LISTENER {
public:
    // Keeps the writes in call order with repeats, so tests can compare both the order and the
    // exact values, weak ones included.
    std::vector<std::pair<std::int32_t, IASMMDB::BIT_VALUE>> sets;
    std::vector<std::int32_t> checks;
    std::set<std::int32_t> defined;

    bool set_bit_checked(std::int32_t address, IASMMDB::BIT_VALUE value) override
    {
        sets.emplace_back(address, value);
        // The value is ignored here: a bit written as 0 or as a weak value is defined just like
        // one written as 1.
        defined.insert(address);
        return false;
    }
    // The code under test is expected to write through set_bit_checked alone; a call here ends the
    // test with an exception.
    void set_bit(std::int32_t, bool) override { throw std::logic_error("set_bit is not used"); }
    bool is_bit_set_routing(std::int32_t address) override
    {
        // Recorded before the answer, so a query that fails is logged too.
        checks.push_back(address);
        return defined.count(address) != 0;
    }
};

class LISTENING_DEVICE final : public STUB_DEVICE {
public:
    explicit LISTENING_DEVICE(ASM2_CRF_IROUTING_LISTENER& listener) : m_listener(listener) {}
    ASM2_CRF_IROUTING_LISTENER* get_crf_routing_listener() override { return &m_listener; }

private:
    // Held by reference, so the listener has to outlive the device.
    ASM2_CRF_IROUTING_LISTENER& m_listener;
};

using SETS = std::vector<std::pair<std::int32_t, IASMMDB::BIT_VALUE>>;

// The downcast is unchecked and relies on the global object being an ASM2_STATISTICS. The tests
// share that object, which is why the fixtures call begin before assembling.
ASM2_STATISTICS& statistics() { return *static_cast<ASM2_STATISTICS*>(asm2_get_istatistics()); }

// A network from (graph index, first child, next sibling, parent) rows.
ASM2_CRF_NETWORK network(std::int32_t root, std::vector<ASM2_CRF_NETWORK::NODE> nodes)
{
    ASM2_CRF_NETWORK n;
    n.root = root;
    n.nodes = std::move(nodes);
    return n;
}

// ---------------------------------------------------------------- set_route

TEST(CrfRouting, SetRouteWritesDefiniteValuesAndCounts)
{
    FAKE_ROUTE_INFO info;
    // Group 1 of 10 drives 20: a plain bit, an encoded 1, an encoded 0 and
    // the graph's mark of a bit without a CRAM position.
    info.groups[10] = {{{99, true, true}},
                       {{5, false, false}, {6, true, true}, {7, false, true}, {268435450, false, false}}};
    info.destinations[{10, 20}] = 1;
    info.destinations[{10, 21}] = -3;
    FAKE_LISTENER listener;
    std::unique_ptr<ASM2_CRF_IROUTING> routing(bitforge_create_crf_irouting(info));
    ASSERT_NE(routing, nullptr);
    auto& concrete = dynamic_cast<ASM2_CRF_ROUTING&>(*routing);
    EXPECT_EQ(concrete.get_count(), 0);
    EXPECT_EQ(concrete.get_listener(), nullptr);
    routing->set_listener(&listener);

    // The table answers -3 for this pair and -1 for the next one; either must end the call without
    // a write or a count.
    routing->set_route(10, 21);  // a negative group
    routing->set_route(10, 22);  // no group at all
    EXPECT_TRUE(listener.sets.empty());
    EXPECT_EQ(concrete.get_count(), 0);

    routing->set_route(10, 20);
    // A plain bit is written as 1 although its high flag is false; an encoded bit follows the
    // flag, so 6 gets 1 and 7 gets 0. The mark 268435450 is 2^28 - 6 and reaches the listener as
    // -6. Bit 99 is missing because it belongs to group 0.
    EXPECT_EQ(listener.sets, (SETS{{5, IASMMDB::BIT_1}, {6, IASMMDB::BIT_1}, {7, IASMMDB::BIT_0}, {-6, IASMMDB::BIT_1}}));
    // All four bits count, the one without a CRAM position included.
    EXPECT_EQ(concrete.get_count(), 4);
    // The count only grows.
    routing->set_route(10, 20);
    EXPECT_EQ(concrete.get_count(), 8);
}

// ---------------------------------------------------------------- the walk

// Graph index i has gid 100 + i. Node rows: index, first child, sibling, parent.
class CrfWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Twelve graph nodes get gids 100 to 111, so an address in a result can be read back as a
        // graph index.
        for (std::uint32_t i = 0; i < 12; ++i) info.gids.push_back(100 + i);
        statistics().begin("crf_test");
    }
    void assemble(const ASM2_CRF_NETWORK& net)
    {
        // Each call makes a new assembler, but the listener belongs to the fixture, so its records
        // add up when a test assembles more than once.
        std::unique_ptr<ASM2_ICRF_ASSEMBLE> crf(asm2_crf_assemble_new(&info));
        crf->assemble(net, info, device);
    }
    // Gives every connection src -> dest a one-bit group whose address is
    // the destination's gid, so the listener's record is the visit order.
    void connect(std::uint32_t src, std::uint32_t dest)
    {
        // The group is appended first, so its number is the new size minus 1: for source 100 the
        // first connection gets group 0 and the second group 1.
        info.groups[src].push_back({{static_cast<std::int32_t>(dest), true, false}});
        info.destinations[{src, dest}] = static_cast<std::int32_t>(info.groups[src].size() - 1);
    }
    std::vector<std::int32_t> addresses() const
    {
        std::vector<std::int32_t> out;
        for (const auto& s : listener.sets) out.push_back(s.first);
        return out;
    }

    FAKE_ROUTE_INFO info;
    FAKE_LISTENER listener;
    // Declared after listener because it is built from a reference to it, and members are
    // initialized in declaration order.
    LISTENING_DEVICE device{listener};
};

TEST_F(CrfWalk, VisitsInPreOrderWithSiblingsAtThreeDepths)
{
    // Tree (network index: graph index):
    //   0:0 -> { 1:1 -> { 3:3 -> { 5:5, 6:6 }, 4:4 }, 2:2 -> { 7:7 -> { 8:8, 9:9 } } }
    // Node 0 at the end of the array keeps the walk from relying on order.
    const ASM2_CRF_NETWORK net = network(0, {
        {0, 1, -1, -1}, {1, 3, 2, 0}, {2, 7, -1, 0}, {3, 5, 4, 1}, {4, -1, -1, 1},
        {5, -1, 6, 3},  {6, -1, -1, 3}, {7, 8, -1, 2}, {8, -1, 9, 7}, {9, -1, -1, 7},
    });
    // Repeats the parent and child pairs of the tree. A pair left out would get group -1, and its
    // visit would leave no record.
    const std::pair<int, int> edges[] = {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {3, 5}, {3, 6}, {2, 7}, {7, 8}, {7, 9}};
    for (auto [p, c] : edges) connect(100 + static_cast<std::uint32_t>(p), 100 + static_cast<std::uint32_t>(c));
    assemble(net);
    // Each subtree is finished before the next sibling: 101 leads to 103 with 105 and 106, then
    // 104, and only then does 102 start.
    EXPECT_EQ(addresses(), (std::vector<std::int32_t>{101, 103, 105, 106, 104, 102, 107, 108, 109}));
    ASSERT_EQ(statistics().get_rows().size(), 1u);
    EXPECT_EQ(statistics().get_rows()[0].name, "crf");
    // Nine connections of one bit each; kind_gids is empty here, so no defaults add to the count.
    EXPECT_EQ(statistics().get_rows()[0].bits, 9);
}

TEST_F(CrfWalk, IllegalGidIsAnErrorOnlyBelowTheRoot)
{
    // The root's gid is looked up but not compared.
    info.gids[0] = DEV_ILLEGAL_GLOBAL_ID;
    // A single node has no connection, so neither end is ever checked, and without elements of the
    // kind nothing is written.
    assemble(network(0, {{0, -1, -1, -1}}));
    EXPECT_TRUE(listener.sets.empty());

    // A child with an illegal gid under an illegal parent: the destination
    // is checked first.
    EXPECT_INTERNAL_ERROR(assemble(network(0, {{0, 1, -1, -1}, {0, -1, -1, 0}})),
                          "dest_gid != DEV_ILLEGAL_GLOBAL_ID");
    // A legal child under the illegal root.
    EXPECT_INTERNAL_ERROR(assemble(network(0, {{0, 1, -1, -1}, {1, -1, -1, 0}})),
                          "src_gid != DEV_ILLEGAL_GLOBAL_ID");
}

TEST_F(CrfWalk, OneNodeNetworkWritesOnlyTheDefaults)
{
    // Element 105 is not part of the network, whose only node has graph index 3 and so gid 103.
    // Its defaults must be written all the same.
    info.kind_gids = {105};
    info.groups[105] = {{{40, true, true}, {41, false, false}}};
    info.exclusions[105] = {0};
    assemble(network(0, {{3, -1, -1, -1}}));
    // Bit 41 is plain and gets no default; the encoded bit 40 gets the weak form of its high
    // value.
    EXPECT_EQ(listener.sets, (SETS{{40, IASMMDB::BIT_WEAK_1}}));
    // The check for defined bits applies to elements that a route reaches, and here there is none.
    EXPECT_TRUE(listener.checks.empty());
    // Both bits of the group count, although only bit 40 was written.
    EXPECT_EQ(statistics().get_rows().at(0).bits, 2);
}

TEST_F(CrfWalk, DefaultsAreWeakEncodedBitsWithEveryBitCounted)
{
    // Two elements of the kind in graph order 107, 106; 107 has two
    // exclusion groups naming groups 1 and 0; the mark 268435450 stays.
    info.kind_gids = {107, 106};
    info.groups[107] = {{{50, false, true}}, {{51, true, true}, {52, true, false}, {268435450, true, true}}};
    info.exclusions[107] = {1, 0};
    info.groups[106] = {{{60, false, false}}};
    info.exclusions[106] = {0};
    assemble(network(0, {{0, -1, -1, -1}}));
    // Groups follow the exclusion list, so group 1 comes before group 0. Bits 52 and 60 are plain
    // and are skipped. The mark arrives unchanged here, whereas set_route turns it into -6.
    EXPECT_EQ(listener.sets, (SETS{{51, IASMMDB::BIT_WEAK_1},
                                   {268435450, IASMMDB::BIT_WEAK_1},
                                   {50, IASMMDB::BIT_WEAK_0}}));
    // Three bits in group 1 and one in group 0 of element 107, plus one of element 106, written or
    // not.
    EXPECT_EQ(statistics().get_rows().at(0).bits, 5);
    // The encoded value is asked before the address.
    const std::vector<std::string> first(info.log.begin(), info.log.begin() + 2);
    // The entries read gid/group/bit, so 107/1/0 is bit 51, the first bit of the first group that
    // 107 excludes.
    EXPECT_EQ(first, (std::vector<std::string>{"high 107/1/0", "address 107/1/0"}));
}

TEST_F(CrfWalk, RoutedElementsNeedTheirEncodedBitsDefined)
{
    // 100 drives 101 (of the kind) through bit 70; 101's exclusion group
    // holds 70 (encoded) and 71 (plain, not checked).
    info.kind_gids = {101};
    info.groups[100] = {{{70, true, true}}};
    info.destinations[{100, 101}] = 0;
    info.groups[101] = {{{70, true, true}, {71, false, false}}};
    info.exclusions[101] = {0};
    const ASM2_CRF_NETWORK net = network(0, {{0, 1, -1, -1}, {1, -1, -1, 0}});
    assemble(net);
    // The route from 100 to 101 writes bit 70 first, so the check finds it defined. Bit 71 is
    // plain and is never asked about.
    EXPECT_EQ(listener.checks, (std::vector<std::int32_t>{70}));

    // The same element with an encoded bit that no route set.
    info.groups[101][0][1].encoded = true;
    // A new listener starts with no defined bits, so nothing left from the first run can satisfy
    // the check.
    FAKE_LISTENER fresh;
    LISTENING_DEVICE other(fresh);
    // The fixture's assemble is tied to its own device, so the assembler is made and called
    // directly here.
    std::unique_ptr<ASM2_ICRF_ASSEMBLE> crf(asm2_crf_assemble_new(&info));
    EXPECT_INTERNAL_ERROR(crf->assemble(net, info, other), "m_listener->is_bit_set_routing(flat_bit_address)");
}

// ---------------------------------------------------------------- RPI

class FAKE_SYMBOLS final : public ASMMDB_SYMBOLS {
public:
    std::map<std::string, std::uint32_t> ids;
    // Mutable because get_symbol is const but still has to record its calls.
    mutable std::vector<std::string> asked;
    ASMMDB_SYMBOL get_symbol(const char* name) const override
    {
        // Recorded before the lookup, so names that are not in ids appear as well; the test for
        // unset elements depends on that.
        asked.emplace_back(name);
        auto it = ids.find(name);
        // An unknown name gives a null symbol instead of an exception, which leaves it to the
        // assembler to report the name.
        return it == ids.end() ? ASMMDB_SYMBOL() : ASMMDB_SYMBOL(it->second);
    }
    const char* get_name(ASMMDB_SYMBOL) const override { return ""; }
    bool contains(ASMMDB_SYMBOL s) const override { return s.is_not_null(); }
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(ids.size()); }
};

// A sector that records set_bit_at and refuses everything else.
class RECORDING_SECTOR final : public ASMM_ISECTOR {
public:
    // Each entry is (a0, a1, bit) in call order; the tests expect the uid's symbol first and the
    // signal's second.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>> sets;
    void set_bit_at(std::uint32_t a0, std::uint32_t a1, bool b) override { sets.emplace_back(a0, a1, b); }

    const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { unused(); }
    const ASMMDB_ITYPE_SECTOR* get_sector_type() const override { unused(); }
    ASMM_CONFLICTS& get_conflicts() override { unused(); }
    void clear_conflicts() override { unused(); }
    ASMM_IMASK* get_mask_1d(std::uint32_t) override { unused(); }
    ASMM_IMASK* make_mask(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*) override { unused(); }
    ASMM_IMASK* get_owned_mask(std::uint32_t) override { unused(); }
    void attach_storage_2d(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*, std::uint8_t*) override
    {
        unused();
    }
    void attach_storage_1d(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint8_t*) override { unused(); }
    bool get_bit_at(std::uint32_t, std::uint32_t, bool&) const override { unused(); }
    bool get_bit(ASMMDB_TYPE_DPOS, bool&) const override { unused(); }
    void set_bit(ASMMDB_TYPE_DPOS, bool) override { unused(); }
    bool set_bit_checked_at(std::uint32_t, std::uint32_t, IASMMDB::BIT_VALUE) override { unused(); }
    bool set_bit_checked(ASMMDB_TYPE_DPOS, IASMMDB::BIT_VALUE) override { unused(); }
    void set_from_abits(std::int32_t, const ASMM_IABITS&) override { unused(); }
    ASMMDB_SYMBOL get_uid() const override { unused(); }

private:
    // Being noreturn, it can stand as the whole body of overrides that return a value or a
    // reference.
    [[noreturn]] static void unused() { throw std::logic_error("a sector operation this test does not expect"); }
};

class CORE_DEVICE final : public ASMM_IDEVICE {
public:
    RECORDING_SECTOR core;
    // Counts the requests so that a test can tell one lookup for the whole run from one per
    // element.
    int core_requests = 0;
    const ASMMDB_ITYPE_DEVICE& get_type() const override { throw std::logic_error("get_type"); }
    ASMM_ISECTOR& get_sector(std::uint32_t, std::uint32_t, std::uint32_t, ASMMDB_SYMBOL) override
    {
        throw std::logic_error("get_sector");
    }
    ASMM_ISECTOR& get_core_sector(std::uint32_t row, std::uint32_t column, ASMMDB_SYMBOL druvel) override
    {
        // These expectations hold for every request: the sector at row 0, column 0, with a null
        // druvel symbol.
        EXPECT_EQ(row, 0u);
        EXPECT_EQ(column, 0u);
        EXPECT_TRUE(druvel.is_null());
        ++core_requests;
        return core;
    }
};

// Elements 7, 3, 5, 9 (file order) of instances a and b; a sets 3 true and
// 9 false, b sets 5 true; 7 has no setting.
const char* const kRpiDesign = R"(
device: "D"
intent { name: "t" }
instance { name: "a" type: "t" rpi { element: 3 bit: true } rpi { element: 9 bit: false } }
instance { name: "b" type: "t" rpi { element: 5 bit: true } }
routing_element { id: 7 instance: "b" uid: "nowhere" signal: "nothing" }
routing_element { id: 3 instance: "a" uid: "u1" signal: "s1" }
routing_element { id: 5 instance: "b" uid: "u2" signal: "s1" }
routing_element { id: 9 instance: "a" uid: "u1" signal: "s2" }
)";

class RpiAssemble : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names "nowhere", "nothing" and "ghost" are left out on purpose, so looking one of
        // them up gives a null symbol.
        symbols.ids = {{"u1", 11}, {"u2", 12}, {"s1", 21}, {"s2", 22}};
        statistics().begin("rpi_test");
    }
    std::unique_ptr<DBCM_DESIGN> load(const std::string& text)
    {
        std::string error;
        std::unique_ptr<DBCM_DESIGN> design = dbcm_parse_design(text, "rpi.design", error);
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void. Callers must therefore check the returned pointer before using it.
        EXPECT_TRUE(design) << error;
        return design;
    }
    void assemble(const DBCM_DESIGN& design)
    {
        // Only the symbols are needed for these runs; the first argument may be null.
        ASM2_RPI_ASSEMBLE rpi(nullptr, &symbols);
        rpi.assemble(design.chip, design.device, device);
    }

    FAKE_SYMBOLS symbols;
    CORE_DEVICE device;
};

TEST_F(RpiAssemble, SetsElementsWithASettingInAscendingOrder)
{
    std::unique_ptr<DBCM_DESIGN> design = load(kRpiDesign);
    ASSERT_TRUE(design);
    assemble(*design);
    using SET = std::tuple<std::uint32_t, std::uint32_t, bool>;
    // The elements are taken by id, 3, 5, 9, not in file order. Element 3 has u1 and s1, so it
    // becomes (11, 21, true); element 5 becomes (12, 21, true) and element 9 (11, 22, false).
    EXPECT_EQ(device.core.sets, (std::vector<SET>{{11, 21, true}, {12, 21, true}, {11, 22, false}}));
    EXPECT_EQ(device.core_requests, 1);
    // Element 7 has no setting: its names are never looked up.
    for (const std::string& name : symbols.asked) EXPECT_TRUE(name != "nowhere" && name != "nothing") << name;
    ASSERT_EQ(statistics().get_rows().size(), 1u);
    EXPECT_EQ(statistics().get_rows()[0].name, "rpi");
    EXPECT_EQ(statistics().get_rows()[0].blocks, 0);
    EXPECT_EQ(statistics().get_rows()[0].attributes, 0);
    // A setting of false counts like one of true, so the three elements with a setting give 3, and
    // element 7 adds nothing.
    EXPECT_EQ(statistics().get_rows()[0].bits, 3);
}

TEST_F(RpiAssemble, InternalErrors)
{
    // extra is appended to the base design and text must appear in the error. The new ids 1 and 4
    // lie among the valid elements, so the faulty one is met on the way through an otherwise good
    // design.
    const struct {
        const char* extra;
        const char* text;
    } cases[] = {
        // An element without an instance stops the run, setting or not.
        {"routing_element { id: 1 uid: \"u1\" signal: \"s1\" }", "instance_id != DBCM_TREE::INVALID"},
        {"instance { name: \"c\" type: \"t\" rpi { element: 4 bit: true } }\n"
         "routing_element { id: 4 uid: \"u1\" signal: \"s1\" }",
         "instance_id != DBCM_TREE::INVALID"},
        {"instance { name: \"c\" type: \"t\" rpi { element: 1 bit: true } }\n"
         "routing_element { id: 1 instance: \"c\" uid: \"ghost\" signal: \"s1\" }",
         "Unknown re_uid=ghost"},
        {"instance { name: \"c\" type: \"t\" rpi { element: 1 bit: true } }\n"
         "routing_element { id: 1 instance: \"c\" uid: \"u1\" signal: \"ghost\" }",
         "Unknown re_signal=ghost"},
    };
    for (const auto& c : cases) {
        // Adds the appended text to any failure message, which tells the cases of the loop apart.
        SCOPED_TRACE(c.extra);
        std::unique_ptr<DBCM_DESIGN> design = load(std::string(kRpiDesign) + c.extra);
        ASSERT_TRUE(design);
        EXPECT_INTERNAL_ERROR(assemble(*design), c.text);
    }
    // The missing symbols are refused by the constructor itself, before any design is given.
    EXPECT_INTERNAL_ERROR(ASM2_RPI_ASSEMBLE(nullptr, nullptr), "m_symbols != NULL");
}

}  // namespace
