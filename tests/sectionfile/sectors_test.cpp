/*
 * Exercises a sector set made from small_layout(): what it lists when fresh, how sectors are
 * found, and how locations change state when they are enabled or marked unused. Further tests
 * cover the set's promises to its callers, namely section buffers that do not move, virtual
 * sections that are copied in, and a sensitivity record computed from the CRAM bytes at the time
 * of the call. Tests write straight into the buffers returned by get_data(), so the set itself is
 * not told about such changes.
 */
#include "layout_fixture.h"

#include <algorithm>
#include <functional>

namespace {

// The layout is declared first because members are initialised in order and the set is built from
// it. Googletest constructs a new fixture for each test, so a location enabled in one test is
// untouched in the next.
struct SECTORS_FIXTURE : ::testing::Test {
    std::unique_ptr<POF_ILAYOUT> layout = parse_layout(small_layout());
    std::unique_ptr<POF_ISECTORS> set = fresh_sectors(*layout);
};

}  // namespace

TEST_F(SECTORS_FIXTURE, FreshSetListsTheLayoutsSectors)
{
    ASSERT_EQ(set->get_sector_count(), 5);
    const auto& types = set->get_type_sectors();
    ASSERT_EQ(types.get_count(), 5);
    EXPECT_EQ(types.get_sector_id(5), nullptr);
    // Indexes outside 0 to 4 answer null at both ends instead of failing.
    EXPECT_EQ(set->get_sector(-1), nullptr);
    EXPECT_EQ(set->get_sector(5), nullptr);

    const POF_ISECTIONS& core = *set->get_sector(0);
    // The addresses are compared, so the sector and the type list must share one identity object
    // and not hold equal copies.
    EXPECT_EQ(&core.get_id(), types.get_sector_id(0));
    EXPECT_EQ(core.get_id().get_sector_type(), POF_ITYPE_SECTOR_ID::SECTOR_TYPE::CORE);
    EXPECT_EQ(core.get_id().get_druvel_type(), "N/A");
    EXPECT_TRUE(core.is_in_use());
    // The layout lists ERAM, OPTIONS, CRAM, but the set orders sections by kind. Indexes into a
    // sector therefore follow this order, which puts CRAM at 1.
    EXPECT_EQ(core.get_kinds(), (std::vector<POF_SECTION_KIND>{POF_SECTION::OPTIONS, POF_SECTION::CRAM,
                                                               POF_SECTION::ERAM}));
    const POF_ISECTION& cram = *core.get_section_by_kind(POF_SECTION::CRAM);
    EXPECT_EQ(core.get_section(1), &cram);
    // No name was set for this section, so it takes its kind in lower case.
    EXPECT_EQ(cram.get_type().get_name(), "cram");
    EXPECT_EQ(cram.get_num_bytes(), 8u);
    ASSERT_EQ(cram.get_type().get_parts().size(), 1u);
    EXPECT_EQ(cram.get_type().get_parts()[0].byte_offset, 2u);
    EXPECT_EQ(cram.get_type().get_parts()[0].num_bits, 20u);
    EXPECT_EQ(cram.get_type().get_parts()[0].num_bytes, 3u);
    EXPECT_TRUE(std::all_of(cram.get_data(), cram.get_data() + 8, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(core.get_section_by_kind(POF_SECTION::CFF), nullptr);

    // Locations and the empty sector hold nothing until placed.
    for (int i = 1; i < 5; ++i) {
        EXPECT_FALSE(set->get_sector(i)->is_in_use()) << i;
        EXPECT_EQ(set->get_sector(i)->get_section_count(), 0) << i;
        EXPECT_TRUE(set->get_sector(i)->get_kinds().empty()) << i;
    }
    EXPECT_EQ(set->get_sector(4)->get_id().get_sector_type(), POF_SECTOR::GPIO);
}

TEST_F(SECTORS_FIXTURE, SectorsByIdentityAndGrid)
{
    EXPECT_EQ(set->get_sector_by_id(POF_SECTOR::CORE, 0, 0, "N/A"), set->get_sector(0));
    // The druvel type is part of the identity: a fixed sector answers to "N/A" alone, even where
    // the kind and the coordinates match.
    EXPECT_EQ(set->get_sector_by_id(POF_SECTOR::CORE, 0, 0, "DX"), nullptr);
    EXPECT_EQ(set->get_sector_by_id(POF_SECTOR::IO, 0, 0, "N/A"), nullptr);
    EXPECT_EQ(set->get_sector_by_id(POF_SECTOR::HSSI, 1, 0, "N/A"), set->get_sector(2));
    const auto& types = set->get_type_sectors();
    EXPECT_EQ(types.get_num_rows(POF_SECTOR::HSSI), 2);
    // The locations use x1 values 0 and 2, and the answer is the highest plus one, so the gap at 1
    // counts as a column.
    EXPECT_EQ(types.get_num_columns(POF_SECTOR::HSSI), 3);
    EXPECT_EQ(types.get_num_rows(POF_SECTOR::IO), 0);
    // The key holds x0 in its upper 16 bits and x1 in the lower: HSSI(0,2) gives 2 and HSSI(1,0)
    // gives 0x10000. This works because the parser limits coordinates to 0 to 65535.
    EXPECT_EQ(types.get_sector_id(3)->get_key(), 2u);
    EXPECT_EQ(types.get_sector_id(2)->get_key(), 0x10000u);
}

TEST_F(SECTORS_FIXTURE, EnablingAndMarkingLocations)
{
    using S = POF_SECTOR::TYPE;
    // The steps run in order on one set, and later answers depend on earlier ones. HSSI(0,0)
    // becomes DX, after which only a repeat of the same call succeeds. HSSI(1,0) is marked unused,
    // which can be repeated but rules out enabling. Refused calls must leave the state alone, or
    // the "enable" step would not succeed. Inserting or moving a step can change the answers below
    // it.
    const struct {
        const char* what;
        std::function<bool(POF_ISECTORS&)> call;
        bool answer;
    } steps[] = {
        {"unknown druvel type", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 0, 0, "DZ"); }, false},
        {"no such location", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 3, 3, "DX"); }, false},
        {"not a location", [](POF_ISECTORS& s) { return s.enable_location(S::CORE, 0, 0, "DX"); }, false},
        {"enable", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 0, 0, "DX"); }, true},
        {"enable again alike", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 0, 0, "DX"); }, true},
        {"enable as another", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 0, 0, "DY"); }, false},
        {"unused once enabled", [](POF_ISECTORS& s) { return s.mark_unused_location(S::HSSI, 0, 0); }, false},
        {"mark unused", [](POF_ISECTORS& s) { return s.mark_unused_location(S::HSSI, 1, 0); }, true},
        {"mark unused again", [](POF_ISECTORS& s) { return s.mark_unused_location(S::HSSI, 1, 0); }, true},
        {"enable once unused", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 1, 0, "DX"); }, false},
        {"unused: no location", [](POF_ISECTORS& s) { return s.mark_unused_location(S::CORE, 0, 0); }, false},
        {"unused: empty sector", [](POF_ISECTORS& s) { return s.mark_unused_location(S::GPIO, 0, 0); }, false},
        {"enable second type", [](POF_ISECTORS& s) { return s.enable_location(S::HSSI, 0, 2, "DY"); }, true},
    };
    for (const auto& step : steps) EXPECT_EQ(step.call(*set), step.answer) << step.what;

    const POF_ISECTIONS* dx = set->get_sector_by_id(POF_SECTOR::HSSI, 0, 0, "DX");
    // Enabling fills the existing slot, so the location keeps index 1 and other indexes do not
    // shift.
    ASSERT_EQ(dx, set->get_sector(1));
    EXPECT_TRUE(dx->is_in_use());
    EXPECT_EQ(dx->get_id().get_druvel_type(), "DX");
    EXPECT_EQ(dx->get_kinds(), (std::vector<POF_SECTION_KIND>{POF_SECTION::BEADBUS, POF_SECTION::AVMM2}));
    // The layout gave this section a name of its own, which replaces the name derived from the
    // kind.
    EXPECT_EQ(dx->get_section_by_kind(POF_SECTION::AVMM2)->get_type().get_name(), "avmm2_x");
    // Once placed, the location is found under its druvel type and no longer under "N/A".
    EXPECT_EQ(set->get_sector_by_id(POF_SECTOR::HSSI, 0, 0, "N/A"), nullptr);

    const POF_ISECTIONS* unused = set->get_sector(2);
    EXPECT_FALSE(unused->is_in_use());
    EXPECT_EQ(unused->get_id().get_druvel_type(), "N/A");
    // Sector 3 was enabled as DY, whose AVMM2 has 5 bytes, where DX's has 3; the size shows that
    // the right option was used.
    EXPECT_EQ(set->get_sector(3)->get_section_by_kind(POF_SECTION::AVMM2)->get_num_bytes(), 5u);
}

// Callers keep pointers into the section buffers for the set's life.
TEST_F(SECTORS_FIXTURE, BuffersStayInPlace)
{
    // Both pointers are taken before further locations are enabled, so storage that moved its
    // bytes while growing would show up as a changed address below.
    std::uint8_t* cram = set->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data();
    ASSERT_TRUE(set->enable_location(POF_SECTOR::HSSI, 0, 0, "DX"));
    std::uint8_t* beadbus = set->get_sector(1)->get_section(0)->get_data();
    ASSERT_TRUE(set->enable_location(POF_SECTOR::HSSI, 1, 0, "DY"));
    ASSERT_TRUE(set->enable_location(POF_SECTOR::HSSI, 0, 2, "DX"));
    set->set_creator("me");
    EXPECT_EQ(set->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data(), cram);
    EXPECT_EQ(set->get_sector(1)->get_section(0)->get_data(), beadbus);
}

TEST_F(SECTORS_FIXTURE, MetadataStartsEmptyAndKeepsWhatIsSet)
{
    // Unset numbers read as -1, which keeps them apart from a real number 0, while an unset pofid
    // reads as 0.
    EXPECT_EQ(set->get_number(), -1);
    EXPECT_EQ(set->get_option_number(), -1);
    EXPECT_EQ(set->get_pofid(), 0u);
    EXPECT_EQ(set->get_creator(), "");
    set->set_title("Untitled");
    set->set_pofid(7);
    // The value given to set_title() comes back from get_comment().
    EXPECT_EQ(set->get_comment(), "Untitled");
    EXPECT_EQ(set->get_pofid(), 7u);
}

TEST_F(SECTORS_FIXTURE, VirtualSectionsAreCopied)
{
    // A list with a single entry that ignores the index it is given. It is used as the source
    // only, so the bounds check further down tests the set's own copy.
    struct LIST final : POF_IVSECTIONS {
        TEST_VSECTION one{"N", "\x01\x02"};
        LIST()
        {
            one.group = 8;
            one.type = 80;
            one.flags = 36;
        }
        std::uint64_t size() const override { return 1; }
        const POF_IVSECTION& get(std::uint64_t) const override { return one; }
        std::uint32_t get_checksum() const override { return pof_vsections_checksum(*this); }
    };
    auto list = std::make_unique<LIST>();
    set->set_vsections(*list);
    // The source is destroyed before anything is read back, so a set that kept references to it
    // could not pass.
    list.reset();
    const POF_IVSECTIONS& kept = set->get_vsections();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.get(0).get_name(), "N");
    EXPECT_EQ(kept.get(0).get_data(), "\x01\x02");
    EXPECT_EQ(kept.get(0).get_flags(), 36);
    // The data bytes 0x01 and 0x02 add up to 3.
    EXPECT_EQ(kept.get_checksum(), 3u);
    EXPECT_THROW(kept.get(1), std::out_of_range);
    // Source and target are the same list here, so its entries must not be dropped before they
    // have been copied.
    set->set_vsections(set->get_vsections());  // its own list
    EXPECT_EQ(set->get_vsections().get(0).get_name(), "N");
    set->clear_vsections();
    EXPECT_EQ(set->get_vsections().size(), 0u);
}

TEST_F(SECTORS_FIXTURE, SensitivityRecordFollowsTheCoreCram)
{
    // Two sector sets of one layout with the same CRAM agree; the record is
    // taken when asked, so a CRAM change changes it and undoing it restores.
    std::unique_ptr<POF_ISECTORS> other = fresh_sectors(*layout);
    const auto first = set->get_sensitivity_record();
    // The test must stop here if there is no record, since first is dereferenced below.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, other->get_sensitivity_record()->id);
    // The CRC-32 of the eight zero bytes of the one CORE CRAM section.
    EXPECT_EQ(first->id, 0x6522DF69u);
    // Writing through the buffer gives the set no notice, so a stored record would go stale; it
    // has to be computed on each call.
    std::uint8_t* cram = set->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data();
    cram[5] = 0x10;
    EXPECT_NE(set->get_sensitivity_record()->id, first->id);
    cram[5] = 0;
    EXPECT_EQ(set->get_sensitivity_record()->id, first->id);
    // Other sections do not count.
    set->get_sector(0)->get_section_by_kind(POF_SECTION::ERAM)->get_data()[0] = 1;
    EXPECT_EQ(set->get_sensitivity_record()->id, first->id);

    // Without a CRAM section there is no record.
    sectionfile_pb::LAYOUT l = varlo_layout("tiny");
    add_section(add_sector_type(l, "core"), "OPTIONS", 4);
    add_sector(l, "CORE", 0, 0, "core");
    auto no_cram_layout = parse_layout(l);
    ASSERT_TRUE(no_cram_layout);
    // The answer is an empty optional and not an id of 0, because 0 is what CRC-32 gives for no
    // bytes and could be mistaken for a real value.
    EXPECT_FALSE(fresh_sectors(*no_cram_layout)->get_sensitivity_record().has_value());
}
