// The records and operations that the frame generator reads.
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <memory>

// An argument keeps its values in one flat array, and the manager hands out a pointer to the start
// of each row. With width 3, element 2 of row 1 is value 1 x 3 + 2 = 5 of the array.
TEST(ProgdataRecords, ArgumentRowsOfBothElementKinds)
{
    NPCF_BUILDER b;
    NPCF_ARG* words = b.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_SECTOR_ARRAY, 3, {0, 0, 256, 1, 0, 512});
    NPCF_ARG* bytes = b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, NPCF_BLOCK_CRAM, 4, {1, 2, 3, 4, 5, 6, 7, 8});

    UINT width = 0;
    std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(words, width);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(rows[1][2], 512u);
    rows[1][2] = 1024;  // rows point into the argument's data
    EXPECT_EQ(words->uint_data[5], 1024u);

    std::vector<BYTE*> byte_rows = NPCF_MANAGER::get_byte_arg_list(bytes, width);
    ASSERT_EQ(byte_rows.size(), 2u);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(byte_rows[1][0], 5);

    // the other element kind, or no argument, gives no rows
    width = 9;
    // Width was set to 9 beforehand to show that a call without rows writes 0 to it and does not
    // leave the old value.
    EXPECT_TRUE(NPCF_MANAGER::get_byte_arg_list(words, width).empty());
    EXPECT_EQ(width, 0u);
    EXPECT_TRUE(NPCF_MANAGER::get_uint_arg_list(bytes, width).empty());
    EXPECT_TRUE(NPCF_MANAGER::get_uint_arg_list(nullptr, width).empty());
    EXPECT_EQ(width, 0u);

    // a trailing partial row is not a row
    NPCF_ARG* ragged = b.uint_arg(NPCF_ARGUMENT_IP_INFO, NPCF_BLOCK_CRAM, 2, {1, 2, 3});
    // Three values at width 2 give one row, and the 3 is left out. The builder accepts such data
    // although the text reader refuses it, so the row functions have to cope with it.
    EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(ragged, width).size(), 1u);
}

// With width 2 each pair is a first and last frame, both included. The total counts frames, not
// rows, and a row's location is its first frame divided by the frames in the row. For {28, 31}
// that is 4 frames and 28 / 4 = 7; for {8, 9, 20, 21} it is 4 frames in all, at 8 / 2 = 4 and 20 /
// 2 = 10. With width 1 each value is a frame of its own and is its own location.
TEST(ProgdataRecords, SpareRows)
{
    NPCF_BUILDER b;
    struct CASE {
        UINT width;
        std::vector<UINT> data;
        UINT total;
        std::vector<UINT> locations;
    };
    const CASE cases[] = {
        {2, {28, 31}, 4, {7}},              // one row of four frames: row 7
        {2, {40, 40, 70, 70}, 2, {40, 70}},  // two single-frame rows
        {2, {8, 9, 20, 21}, 4, {4, 10}},
        {1, {5, 9}, 2, {5, 9}},              // single spare frames
        {2, {}, 0, {}},
    };
    for (const CASE& c : cases) {
        NPCF_ARG* a = b.uint_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, NPCF_BLOCK_CRAM, c.width, c.data);
        EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(a), c.total);
        for (UINT i = 0; i < c.locations.size(); ++i)
            EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(a, i), c.locations[i]) << i;
        // One past the last row gives 0xFFFFFFFF, the mark for no such row. For the empty argument
        // that is already index 0.
        EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(a, static_cast<UINT>(c.locations.size())), 0xFFFFFFFFu);
    }
    EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(nullptr), 0u);
    EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(nullptr, 0), 0xFFFFFFFFu);
    // a range written backwards counts nothing and has no location
    NPCF_ARG* backwards = b.uint_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS, NPCF_BLOCK_ERAM, 2, {9, 8});
    // From 9 to 8 is 8 - 9 + 1 = 0 frames, which leaves no row length to divide by, so the
    // location is answered like that of a missing row.
    EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(backwards), 0u);
    EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(backwards, 0), 0xFFFFFFFFu);
}

TEST(ProgdataRecords, OptionBitDataIsMutableInPlace)
{
    NPCF_BUILDER b;
    NPCF_BLOCK* block = b.static_block(NPCF_BLOCK_OPTION_BITS, 4);
    NPCF_DYN_DATA* dyn = b.dyn_data(block, NPCF_DYN_DATA_OPTION_BITS, 0, 0, 128);
    NPCF_OB_DATA* ob = b.option_bits(dyn, NPCF_OB_USER_CODE, 0, 12, 0xABC, 0, 0);

    UINT length = 0;
    BYTE* bits = ob->get_data(length);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(length, 12u);
    // Data is stored low byte first: the 12 bits of 0xABC fill two bytes, 0xBC and then 0x0A with
    // its upper four bits clear.
    EXPECT_EQ(bits[0], 0xBC);
    EXPECT_EQ(bits[1], 0x0A);
    bits[0] = 0x01;
    // Reads the field again through the list of its dynamic data. The change made through the
    // first pointer shows there, so both lead to the same bytes.
    const NPCF_OB_DATA* same = (*dyn->ob_list)[0];
    EXPECT_EQ(same->get_data(length)[0], 0x01);

    // the default is cut to its length; a field without default has no data
    NPCF_OB_DATA* narrow = b.option_bits(dyn, NPCF_OB_PAD_FILL, 40, 3, 0xFF);
    EXPECT_EQ(narrow->get_data(length)[0], 0x07);
    NPCF_OB_DATA* empty = b.option_bits(dyn, NPCF_OB_AUTO_RESTART, 32, 0, 0);
    // Callers must test the pointer before reading a byte, since a field of length 0 gives null.
    EXPECT_EQ(empty->get_data(length), nullptr);
    EXPECT_EQ(length, 0u);
}

// The value count is the highest offset plus one, not the number of entries. Two listed values
// take offsets 0 and 1 and give 2; one more at offset 5 gives 6 with only three entries.
TEST(ProgdataRecords, ParametersCountTheirOffsets)
{
    NPCF_BUILDER b;
    NPCF_PARAMETER* p = b.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM, {32, 32});
    EXPECT_EQ(p->value_count, 2u);
    b.parameter_value(p, 7, 5, "LATE");
    EXPECT_EQ(p->value_count, 6u);
    EXPECT_EQ((*p->values)[2]->get_name(), "LATE");
    // Position in the list and offset differ: the entry at index 2 has offset 5, so a value has to
    // be looked up by its offset.
    EXPECT_EQ((*p->values)[2]->get_offset(), 5u);
    NPCF_PARAMETER* none = b.parameter(NPCF_PARAMETER_CRAM_ALGO, NPCF_BLOCK_CRAM);
    EXPECT_EQ(none->values, nullptr);
    EXPECT_EQ(none->value_count, 0u);
}

TEST(ProgdataRecords, DeviceSharesAnotherDevicesS4List)
{
    NPCF_BUILDER first;
    first.device(NPCF_FAMILY_VARLO_SECTOR, NPCF_DEVICE_VL_SECTOR_CL);
    S4_SII* frame = first.s4_frame();
    S4_SII_BIT* bit = first.s4_bit(frame, 1, 3);
    first.s4_si(bit, 2, 5, true, 9);
    // The info leaves its builder here and belongs to owner. It is declared before the second
    // builder and therefore destroyed after it, which keeps the source alive while the sharer
    // points into it.
    std::unique_ptr<NPCF_INFO> owner(first.release());
    NPCF_DEVICE_INFO* source = owner->get_device_info();

    // Argument 1 asks for the device's own list and 0 for one taken over from another device,
    // which is null until set_fake_s4 is called.
    ASSERT_NE(source->get_s4_s2_list(1), nullptr);
    EXPECT_EQ(source->get_s4_s2_list(0), nullptr);
    auto* dras = (*source->get_s4_s2_list(1))[0]->get_data_list();
    ASSERT_NE(dras, nullptr);
    ASSERT_EQ(dras->size(), 2u);
    // The only bit was added to DRA 1, so the list grew to two places and place 0 stayed null.
    // Code walking the DRAs has to skip such gaps.
    EXPECT_EQ((*dras)[0], nullptr);
    UINT number = 0;
    std::vector<S4_SI*>* sis = (*(*dras)[1])[0]->get_data(number);
    EXPECT_EQ(number, 3u);
    UINT f = 0, bt = 0;
    bool flag = false;
    EXPECT_EQ((*sis)[0]->get_data(f, bt, flag), 9);
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(bt, 5u);
    EXPECT_TRUE(flag);

    NPCF_BUILDER second;
    NPCF_DEVICE_INFO* sharer = second.device(NPCF_FAMILY_VARLO_SECTOR, NPCF_DEVICE_VL_SECTOR_CL);
    sharer->set_fake_s4(*source->get_s4_s2_list(1), source->s4_s2_count);
    EXPECT_EQ(sharer->get_s4_s2_list(1), nullptr);
    ASSERT_NE(sharer->get_s4_s2_list(0), nullptr);
    // The sharer holds the very same frame pointer, not a copy, so a change to the source's frame
    // is seen by both devices.
    EXPECT_EQ((*sharer->get_s4_s2_list(0))[0], frame);
    EXPECT_EQ(sharer->fake_s4_s2_count, 1u);

    second.simplified_lutram({1, 2}, {3});
    std::vector<UINT> cols, rows;
    sharer->get_simplified_lutram(cols, rows);
    EXPECT_EQ(cols, (std::vector<UINT>{1, 2}));
    EXPECT_EQ(rows, (std::vector<UINT>{3}));
    // an empty frame has no DRA list
    EXPECT_EQ(second.s4_frame()->get_data_list(), nullptr);
}
