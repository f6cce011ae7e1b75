// PR security data: sectors made on request and held in (x0, x1) order,
// vector stores of one- and two-bit vectors, the round trip through bytes,
// the unavailable host, and malformed bytes that leave a set untouched.
#include "regionseal/regionseal.h"
#include "regionseal/regionseal.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads the sectors by index, so the pairs come out in the order the set holds them, whatever
// order they were asked for in.
std::vector<std::pair<int, int>> coordinates(const PRSEC_SECTORS& set)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < set.get_nsectors(); ++i)
        out.emplace_back(set.get_sector_at(i)->get_id().get_x0(), set.get_sector_at(i)->get_id().get_x1());
    return out;
}

// A set with sectors (1, 0) and (0, 1) asked in that order, vectors in the
// second one, and a hash.
std::unique_ptr<PRSEC_SECTORS> sample_set()
{
    std::unique_ptr<PRSEC_SECTORS> set(prsec_create_sectors());
    set->get_sector(POF_SECTOR::CORE, 1, 0);
    PRSEC_VECTOR_STORE* store = set->get_sector(POF_SECTOR::CORE, 0, 1)->get_vector_store();
    const std::uint32_t one[] = {70};
    const std::uint32_t two[] = {0xFFFFFFFFu, 12};
    EXPECT_TRUE(store->add_vector(one, 1));
    EXPECT_TRUE(store->add_vector(two, 2));
    // The repeated vector is deliberate: the store must keep duplicates, and the round trip
    // expects {70, 70} for size 1.
    EXPECT_TRUE(store->add_vector(one, 1));
    // The explicit length of 3 keeps the zero byte in the middle; built from the bare literal, the
    // string would end after \x01.
    set->set_prpof_hash(std::string("\x01\x00\xfe", 3));
    return set;
}

}  // namespace

TEST(Regionseal, SectorsAreMadeOnFirstRequestAndHeldInOrder)
{
    std::unique_ptr<PRSEC_SECTORS> set(prsec_create_sectors());
    ASSERT_TRUE(set);
    PRSEC_SECTOR* a = set->get_sector(POF_SECTOR::CORE, 1, 0);
    PRSEC_SECTOR* b = set->get_sector(POF_SECTOR::CORE, 0, 2);
    set->get_sector(POF_SECTOR::CORE, 0, 1);
    ASSERT_TRUE(a && b);
    // Two sectors that sort before (1, 0) were added since, so this also shows that a sector's
    // address survives later insertions.
    EXPECT_EQ(set->get_sector(POF_SECTOR::CORE, 1, 0), a);
    EXPECT_EQ(coordinates(*set), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 0}}));
    EXPECT_EQ(a->get_id().get_sector_type(), POF_SECTOR::CORE);
    EXPECT_EQ(a->get_id().get_druvel_type(), "N/A");
    // Only CORE sectors, inside the 16-bit coordinates.
    EXPECT_EQ(set->get_sector(POF_SECTOR::IO, 0, 0), nullptr);
    EXPECT_EQ(set->get_sector(POF_SECTOR::CORE, -1, 0), nullptr);
    // Coordinates end at 65535, so 65536 is the first value refused.
    EXPECT_EQ(set->get_sector(POF_SECTOR::CORE, 0, 65536), nullptr);
    EXPECT_EQ(set->get_sector_at(3), nullptr);
    // The refused requests above must not leave a sector behind.
    EXPECT_EQ(set->get_nsectors(), 3);
}

TEST(Regionseal, VectorStoreKeepsEntriesPerSize)
{
    PRSEC_SECTOR sector(0, 0);
    // find_vector_store only looks and answers null, while get_vector_store makes the store on
    // first use and then returns the same one.
    EXPECT_EQ(sector.find_vector_store(), nullptr);
    PRSEC_VECTOR_STORE* store = sector.get_vector_store();
    EXPECT_EQ(sector.get_vector_store(), store);
    EXPECT_EQ(store->get_type(), PRSEC_VECTOR_STORE::CRAM_VECTORS);
    EXPECT_EQ(store->get_num_sizes(), 3);
    const std::uint32_t bits[] = {5, 9, 11};
    EXPECT_TRUE(store->add_vector(bits, 2));
    // The pointer is moved to the third value, so this one-bit vector is {11}.
    EXPECT_TRUE(store->add_vector(bits + 2, 1));
    EXPECT_FALSE(store->add_vector(bits, 3));
    EXPECT_FALSE(store->add_vector(bits, 0));
    EXPECT_EQ(store->get_entries(1), std::vector<std::uint64_t>{11});
    // Entries lie flat: one two-bit vector takes two consecutive places, here 5 and then 9.
    EXPECT_EQ(store->get_entries(2), (std::vector<std::uint64_t>{5, 9}));
    EXPECT_TRUE(store->get_entries(0).empty());
    EXPECT_TRUE(store->get_entries(3).empty());
}

TEST(Regionseal, RoundTripKeepsSectorsVectorsAndHash)
{
    std::unique_ptr<PRSEC_SECTORS> set = sample_set();
    std::string bytes;
    ASSERT_TRUE(set->serialize(bytes));

    std::unique_ptr<PRSEC_SECTORS> back(prsec_create_sectors());
    back->get_sector(POF_SECTOR::CORE, 5, 5);  // replaced by the parse
    ASSERT_TRUE(back->parse(bytes));
    EXPECT_EQ(coordinates(*back), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(back->get_prpof_hash(), std::string("\x01\x00\xfe", 3));
    // Index 1 is (1, 0), which never had a store; the round trip must not make an empty one for
    // it.
    EXPECT_EQ(back->get_sector_at(1)->find_vector_store(), nullptr);
    const PRSEC_VECTOR_STORE* store = back->get_sector_at(0)->find_vector_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get_entries(1), (std::vector<std::uint64_t>{70, 70}));
    // The entry with all 32 bits set must widen to 64 bits without sign extension.
    EXPECT_EQ(store->get_entries(2), (std::vector<std::uint64_t>{0xFFFFFFFFu, 12}));

    std::string again;
    ASSERT_TRUE(back->serialize(again));
    // Writing the parsed set again must give identical bytes, which also catches a loss that the
    // getters above do not show.
    EXPECT_EQ(again, bytes);
}

TEST(Regionseal, UnavailableHostMakesNoSet)
{
    EXPECT_TRUE(prsec_is_available());
    prsec_set_available(false);
    EXPECT_FALSE(prsec_is_available());
    EXPECT_EQ(prsec_create_sectors(), nullptr);
    // The switch outlives this test, so it has to be turned on again; otherwise later tests would
    // get null sets, which sample_set dereferences.
    prsec_set_available(true);
    std::unique_ptr<PRSEC_SECTORS> set(prsec_create_sectors());
    EXPECT_TRUE(set);
}

TEST(Regionseal, MalformedDataIsRefusedAndTheSetKept)
{
    // Builds a valid message with sectors (0, 0) and (0, 1), each holding one two-bit vector, and
    // lets the caller change it just before encoding. Each edited case thus differs from valid
    // data in one respect.
    auto encode = [](auto edit) {
        regionseal_pb::SECURITY_DATA d;
        d.set_prpof_hash("h");
        for (int x1 : {0, 1}) {
            regionseal_pb::SECTOR* s = d.add_sector();
            s->set_x0(0);
            s->set_x1(static_cast<std::uint32_t>(x1));
            s->mutable_store()->set_type(PRSEC_VECTOR_STORE::CRAM_VECTORS);
            s->mutable_store()->add_two_bit(1);
            s->mutable_store()->add_two_bit(2);
        }
        edit(d);
        return d.SerializeAsString();
    };
    std::string valid;
    ASSERT_TRUE(sample_set()->serialize(valid));
    // The edits work on that base: setting the second x1 to 0 gives (0, 0) twice, setting the
    // first x0 to 2 puts (2, 0) before (0, 1), and a third two-bit entry leaves a vector without
    // its second half.
    const std::pair<const char*, std::string> cases[] = {
        {"not protobuf", "\xff\xff\xff"},
        {"cut", valid.substr(0, valid.size() - 1)},
        {"half a two-bit vector", encode([](auto& d) { d.mutable_sector(1)->mutable_store()->add_two_bit(3); })},
        {"unknown store type", encode([](auto& d) { d.mutable_sector(0)->mutable_store()->set_type(7); })},
        {"sector twice", encode([](auto& d) { d.mutable_sector(1)->set_x1(0); })},
        {"sectors out of order", encode([](auto& d) { d.mutable_sector(0)->set_x0(2); })},
        {"coordinate above 16 bits", encode([](auto& d) { d.mutable_sector(1)->set_x1(65536); })},
        {"sector without x1", encode([](auto& d) { d.mutable_sector(1)->clear_x1(); })},
    };
    for (const auto& [what, bytes] : cases) {
        std::unique_ptr<PRSEC_SECTORS> set = sample_set();
        EXPECT_FALSE(set->parse(bytes)) << what;
        // The encoded messages carry other coordinates and another hash than the sample set, so a
        // set that was partly overwritten before the refusal would show here or below.
        EXPECT_EQ(coordinates(*set), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}})) << what;
        EXPECT_EQ(set->get_prpof_hash(), std::string("\x01\x00\xfe", 3)) << what;
        EXPECT_EQ(set->get_sector_at(0)->find_vector_store()->get_entries(1).size(), 2u) << what;
    }
    // The edit-free encoding is itself valid.
    std::unique_ptr<PRSEC_SECTORS> set = sample_set();
    EXPECT_TRUE(set->parse(encode([](auto&) {})));
    EXPECT_EQ(set->get_nsectors(), 2);
}
