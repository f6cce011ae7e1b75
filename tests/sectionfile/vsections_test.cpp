/*
 * Checks sections that point at bytes owned elsewhere, lists of such sections, and a deep copy
 * made from a list. The tests build strings, wrap them in POF_VSECTION objects, add these to a
 * POF_VSECTIONS and compare checksums, addresses and fields. Sections and plain lists depend on
 * their source strings staying alive, while POF_VSECTIONSD must work after its source is gone. The
 * last test checks how group and type codes print.
 */
#include "bitforge/scripting/asm2_state_vsections.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Only the pointer is handed on, so the string must outlive the returned section.
POF_VSECTION section_over(const std::string* data, const char* name = "S")
{
    return POF_VSECTION(name, POF_VGROUP::T_ACR, POF_VTYPE::ACR_CONFIGURATION, data);
}

}  // namespace

TEST(VirtualSections, SectionChecksumSumsSignedBytes)
{
    // Bytes count as signed: 0x80 and 0x7F give -128 + 127 = -1. Explicit lengths keep the zero
    // bytes, at which a plain literal conversion would stop.
    const struct {
        std::string data;
        std::int64_t sum;
    } cases[] = {
        {std::string("\xFF\x01", 2), 0},
        {std::string(), 0},
        {std::string("\x05", 1), 5},
        {std::string("\x80\x7F", 2), -1},
        {std::string("\0\0\x02", 3), 2},
    };
    for (const auto& c : cases) {
        const POF_VSECTION s = section_over(&c.data);
        EXPECT_EQ(s.get_checksum(), c.sum) << c.data.size();
    }
}

TEST(VirtualSections, ListChecksumFoldsTheHalves)
{
    const std::string five("\x05", 1), seven("\x03\x04", 2), minus_one("\xFF", 1);
    POF_VSECTIONS list;
    EXPECT_EQ(list.get_checksum(), 0u);
    list.add(section_over(&five));
    list.add(section_over(&seven));
    // The sections add up to 5 + (3 + 4) = 12, and an upper half of zero leaves that unchanged by
    // the fold.
    EXPECT_EQ(list.get_checksum(), 12u);

    POF_VSECTIONS all_ones;  // sum -1: both halves all ones, they cancel
    all_ones.add(section_over(&minus_one));
    EXPECT_EQ(all_ones.get_checksum(), 0u);
}

TEST(VirtualSections, IndexPastTheEndIsOutOfRange)
{
    const std::string d = "x";
    POF_VSECTIONS list;
    list.add(section_over(&d));
    EXPECT_EQ(&list.get(0).get_data(), &d);
    // Caught by hand because the message text is checked as well as the type.
    try {
        list.get(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    POF_VSECTIONSD copy(list);
    EXPECT_THROW(copy.get(1), std::out_of_range);
}

TEST(VirtualSections, SectionCopyKeepsTheDataReference)
{
    const std::string d = "abc";
    const POF_VSECTION s("N", 7, 63, &d, 36);
    const POF_VSECTION copy = s;
    EXPECT_EQ(&copy.get_data(), &d);
    EXPECT_EQ(copy.get_name(), "N");
    EXPECT_EQ(copy.get_group(), 7);
    EXPECT_EQ(copy.get_type(), 63);
    EXPECT_EQ(copy.get_flags(), 36);
    // A null data pointer reads as an empty string.
    EXPECT_EQ(POF_VSECTION("M", 1, 1, nullptr).get_data(), "");
}

TEST(VirtualSections, DeepCopyOutlivesItsSourceAndOwnsItsBytes)
{
    // Heap objects let the test destroy the source strings before it reads the copy.
    auto a = std::make_unique<std::string>("\x01\x02", 2);
    auto b = std::make_unique<std::string>("zz");
    auto source = std::make_unique<POF_VSECTIONS>();
    source->add(POF_VSECTION("A", POF_VGROUP::T_PROGRAMMING_SEQUENCE, POF_VTYPE::PROGRAMMING_SEQUENCE, a.get()));
    source->add(POF_VSECTION("B", POF_VGROUP::T_SCOPEWIRE_DEBUG, POF_VTYPE::SCOPEWIRE_GENERIC, b.get(), 36));
    POF_VSECTIONSD copy(*source);
    // Taken while the strings still exist: 1 + 2 + 122 + 122 = 247.
    const std::uint32_t list_sum = source->get_checksum();
    source.reset();
    a.reset();
    b.reset();

    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.get(0).get_data(), std::string("\x01\x02", 2));
    EXPECT_EQ(copy.get(0).get_checksum(), 3);
    EXPECT_EQ(copy.get(1).get_name(), "B");
    EXPECT_EQ(copy.get(1).get_flags(), 36);
    EXPECT_EQ(copy.get_checksum(), list_sum);

    // Replacing the bytes must change the checksum to 0x10 = 16, so a sum kept from the old data
    // would fail here; the other fields must stay as they were.
    copy.at(1).data() = "\x10";
    EXPECT_EQ(copy.get(1).get_data(), "\x10");
    EXPECT_EQ(copy.get(1).get_checksum(), 16);
    EXPECT_EQ(copy.get(1).get_name(), "B");
    EXPECT_EQ(copy.get(1).get_group(), POF_VGROUP::T_SCOPEWIRE_DEBUG);
    EXPECT_EQ(copy.get(1).get_type(), POF_VTYPE::SCOPEWIRE_GENERIC);
    EXPECT_EQ(copy.get(1).get_flags(), 36);
}

TEST(VirtualSections, GroupAndTypeNames)
{
    // Each code is looked up as a group and as a type, independently. Codes 2 and 3 share one type
    // name, and an unknown group also prints NO_SUCH_TYPE.
    const struct {
        std::int32_t code;
        const char* group;
        const char* type;
    } cases[] = {
        {0, "T_FIRMWARE", "FIRMWARE_CODE"},
        {1, "T_OPTIONS", "FIRMWARE_DATA"},
        {2, "T_SCOPEWIRE_DEBUG", "FIRMWARE_CALCODE"},
        {3, "T_ENCRYPTED_IP", "FIRMWARE_CALCODE"},
        {7, "T_PROGRAMMING_SEQUENCE", "NO_SUCH_TYPE"},
        {8, "T_ACR", "NO_SUCH_TYPE"},
        {9, "NO_SUCH_TYPE", "NO_SUCH_TYPE"},
        {-1, "NO_SUCH_TYPE", "NO_SUCH_TYPE"},
        {20, "NO_SUCH_TYPE", "SCOPEWIRE_GENERIC"},
        {62, "NO_SUCH_TYPE", "NO_SUCH_TYPE"},
        {63, "NO_SUCH_TYPE", "PROGRAMMING_SEQUENCE"},
        {80, "NO_SUCH_TYPE", "ACR_CONFIGURATION"},
    };
    for (const auto& c : cases) {
        std::ostringstream g, t;
        // The functions must return the very stream they were given, so that calls can be chained.
        EXPECT_EQ(&vsection_group_name(g, c.code), &g);
        EXPECT_EQ(&vsection_type_name(t, c.code), &t);
        EXPECT_EQ(g.str(), c.group) << c.code;
        EXPECT_EQ(t.str(), c.type) << c.code;
    }
}
