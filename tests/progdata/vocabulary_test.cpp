// progdata's name/value checks over every kind of the vocabulary.
#include "progdata/npcf_builder.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Pins the name and value tables behind NPCF_MANAGER in both directions, together with the enum
// constants that must agree with them. A sweep over the kinds proves that values and names map
// back to each other, and literal pairs then fix which name belongs to which number, something a
// sweep alone cannot show. The stop-frame test takes one option-bit field through the builder, the
// text printer and the parser, so the tables are also used on a whole document. The tests share no
// state and can run in any order.
TEST(ProgdataVocabulary, EveryValueOfEveryKindRoundTrips)
{
    // Indexed by kind. An entry is one past the kind's last value: blocks end at CB_ARRAY = 113,
    // so their entry is 114. A kind added without an entry here gets 0 from the array
    // initialisation, and the count check below then fails unless that kind is empty.
    const UINT counts[NPCF_ENUM_TYPE_COUNT] = {29, 83, 114, 40, NPCF_OB_MAX, 35, 100, 17, 58};
    for (UINT kind = 0; kind < NPCF_ENUM_TYPE_COUNT; ++kind) {
        ASSERT_EQ(NPCF_MANAGER::type_count(kind), counts[kind]) << kind;
        // Starts at 1 because 0 is not a value of any kind; it is among the rejected values below.
        for (UINT v = 1; v < counts[kind]; ++v) {
            std::string name;
            ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(kind, v, &name)) << kind << " " << v;
            UINT back = 0;
            // Two values sharing one name would fail here, since the reverse look-up can give back
            // only one of them.
            ASSERT_TRUE(NPCF_MANAGER::check_type_name_supported(kind, name, &back)) << name;
            EXPECT_EQ(back, v) << kind << " " << name;
        }
        // The preset "x", like the 7 further down, shows that a failed look-up leaves the caller's
        // output untouched.
        std::string untouched = "x";
        EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(kind, 0, &untouched));
        EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(kind, counts[kind], &untouched));
        // A range check that adds one to the value first would wrap this to 0 and let it through.
        EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(kind, 0xFFFFFFFFu, &untouched));
        EXPECT_EQ(untouched, "x");
        UINT value = 7;
        EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(kind, "", &value));
        EXPECT_EQ(value, 7u);
    }
    // The kind has its own upper bound. Value 1 exists in every real kind, so only the kind can be
    // the reason for the refusal below.
    EXPECT_EQ(NPCF_MANAGER::type_count(NPCF_ENUM_TYPE_COUNT), 0u);
    EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_COUNT, 1, nullptr));
}

// Swapping two names within a kind would still pass the sweep, so these pairs tie names to literal
// numbers. The same name may have a different number per kind: OPTION_BITS is 33 as a block and 10
// as dynamic data.
TEST(ProgdataVocabulary, NamesAndValuesOfTheTables)
{
    struct CASE {
        UINT kind;
        UINT value;
        const char* name;
    };
    const CASE cases[] = {
        {NPCF_ENUM_TYPE_BLOCK, 1, "UNDEFINED"},
        {NPCF_ENUM_TYPE_BLOCK, 2, "DUMMY1"},
        {NPCF_ENUM_TYPE_BLOCK, 33, "OPTION_BITS"},
        {NPCF_ENUM_TYPE_BLOCK, 37, "CRAM"},
        {NPCF_ENUM_TYPE_BLOCK, 42, "CNOC_HEADER"},
        {NPCF_ENUM_TYPE_BLOCK, 57, "COMP_FRAME_HDR"},
        {NPCF_ENUM_TYPE_BLOCK, 113, "CB_ARRAY"},
        {NPCF_ENUM_TYPE_DYN_DATA, 1, "DUMMY1"},
        {NPCF_ENUM_TYPE_DYN_DATA, 10, "OPTION_BITS"},
        {NPCF_ENUM_TYPE_DYN_DATA, 30, "COMP_FRAME_HDR"},
        {NPCF_ENUM_TYPE_DYN_DATA, 39, "CLOCK_BBUS"},
        {NPCF_ENUM_TYPE_PARAMETER, 21, "DRAS_ORDER"},
        {NPCF_ENUM_TYPE_PARAMETER, 55, "ARRAY_COUNT"},
        {NPCF_ENUM_TYPE_PARAMETER, 57, "ERAM_COLS_PER_BLOCK"},
        {NPCF_ENUM_TYPE_PARAMETER, 83, "GZIP_TOLVANE_LITERALS_CRAM"},
        {NPCF_ENUM_TYPE_PARAMETER, 99, "QUAD_SIZE"},
        {NPCF_ENUM_TYPE_ARGUMENT, 4, "CRAM_SPARE_ROWS"},
        {NPCF_ENUM_TYPE_ARGUMENT, 28, "BBUS_CHAIN_SIZES"},
        {NPCF_ENUM_TYPE_ARGUMENT, 52, "BROW_FRAME_SIZE"},
        {NPCF_ENUM_TYPE_ARGUMENT, 57, "MLAB_LOCATION"},
        {NPCF_ENUM_TYPE_FRAME, 9, "DYN_OB_PAD"},
        {NPCF_ENUM_TYPE_FRAME, 10, "VL_CRAM"},
        {NPCF_ENUM_TYPE_FRAME, 34, "PXR_CLOCK_BBUS"},
        {NPCF_ENUM_TYPE_INSTRUCTION, 6, "SKIP_DOWN"},
        {NPCF_ENUM_TYPE_INSTRUCTION, 13, "WRITE_LAST_FRAME"},
        {NPCF_ENUM_TYPE_INSTRUCTION, 16, "ERAM_SIZE"},
        {NPCF_ENUM_TYPE_FAMILY, 10, "VARLO"},
        {NPCF_ENUM_TYPE_FAMILY, 16, "TESKAR"},
        {NPCF_ENUM_TYPE_FAMILY, 28, "PELLIX"},
        {NPCF_ENUM_TYPE_DEVICE, 41, "VL_MINICHIP"},
        {NPCF_ENUM_TYPE_DEVICE, 63, "VL5"},
        {NPCF_ENUM_TYPE_DEVICE, 64, "TK6"},
        {NPCF_ENUM_TYPE_DEVICE, 82, "WV7REVB"},
    };
    for (const CASE& c : cases) {
        std::string name;
        EXPECT_TRUE(NPCF_MANAGER::check_type_enum_supported(c.kind, c.value, &name));
        EXPECT_EQ(name, c.name) << c.kind << " " << c.value;
    }
    // Code that uses the constants and code that uses the tables must see the same numbers:
    // NPCF_BLOCK_MAX is one past CB_ARRAY (113), and NPCF_FAMILY_UNKNOWN is one past PELLIX (28).
    EXPECT_EQ(NPCF_BLOCK_MAX, 114u);
    EXPECT_EQ(NPCF_INSTRUCTION_MAX, 17u);
    EXPECT_EQ(NPCF_FAMILY_UNKNOWN, 29u);
    EXPECT_EQ(NPCF_DEVICE_UNKNOWN, 83u);
    EXPECT_EQ(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_ERAM, 84u);
    EXPECT_EQ(NPCF_ARGUMENT_CNOC_ADDRESSES, 30u);
}

// Checks only that the names are known, not their numbers. The check is non-fatal, so one run
// reports all the missing names.
TEST(ProgdataVocabulary, OptionBitFieldsOfThePacketHeadersAndManagersAreKnown)
{
    for (const char* name : {"CNOC_HDR_SRC", "CNOC_HDR_LEN", "CNOC_HDR_MSG_TYPE", "CNOC_HDR_X", "CNOC_HDR_Y",
                             "CNT_HDR_WRITE_OP", "CNT_HDR_LEN", "CNT_HDR_AREG", "CNT_HDR_OFFSET", "CNT_HDR_RSVD",
                             "COMP_HDR_CH", "COMP_HDR_FRTYPE", "COMP_HDR_ULEN", "COMP_HDR_S4", "COMP_HDR_THR",
                             "COMP_HDR_CHEXT", "COMP_HDR_BANK", "ERAM_HDR_ADDR", "ERAM_HDR_CMD", "ERAM_HDR_SIZE",
                             "ERAM_HDR_RESERVED", "BBUS_HDR_CH", "BBUS_HDR_OP", "BBUS_HDR_SDL", "ACTION_TYPE",
                             "ACTION_SIZE", "SECTOR_GRP_ACTION_NUM_BLOCKS", "SECTOR_GRP_ACTION_FLAGS",
                             "SECTOR_GRP_ACTION_TYPE", "SECTOR_GRP_ACTION_AES", "CFG_WRITE_NWB_CNT",
                             "CFG_WRITE_ADDEN_HIGH", "CFG_WRITE_WB_CNT", "CFG_WRITE_ADDEN_LOW", "USR_READ_7",
                             "USR_READ_13", "USR_R2W_10", "USR_W2R_9", "USR_WRITE_16", "N_EDCRC_COLUMNS",
                             "EN_EC_GEN", "HORIZONTAL_EC_3", "VERTICAL_EC_6"}) {
        UINT value = 0;
        EXPECT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_OB, name, &value)) << name;
    }
}

// The last option-bit field, appended after the others: no earlier value moves.
TEST(ProgdataVocabulary, EdcrcStopFrameIsTheLastOptionBitFieldAndRoundTripsByName)
{
    UINT value = 0;
    ASSERT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_OB, "EDCRC_STOP_FRAME", &value));
    EXPECT_EQ(value, 59u);
    // The name table and the constant are compared with the same literal, so neither can move
    // without the other.
    EXPECT_EQ(NPCF_OB_EDCRC_STOP_FRAME, 59u);
    EXPECT_EQ(NPCF_OB_VERTICAL_EC_6, 58u);
    std::string name;
    ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB, 59, &name));
    EXPECT_EQ(name, "EDCRC_STOP_FRAME");

    NPCF_BUILDER b;
    b.family(NPCF_FAMILY_BRENIC, 32);
    NPCF_DYN_DATA* dyn = b.dyn_data(b.static_block(NPCF_BLOCK_OPTION_BITS, 2), NPCF_DYN_DATA_OPTION_BITS, 0, 0, 64);
    b.option_bits(dyn, NPCF_OB_EDCRC_STOP_FRAME, 8, 16, 0x1234);
    const std::string text = NPCF_DATA_SERVER::print_npcf_text(*b.info());
    // The quoted name must appear in the text, so the printer goes through the name table instead
    // of writing the bare 59.
    EXPECT_NE(text.find("\"EDCRC_STOP_FRAME\""), std::string::npos) << text;
    std::string error;
    // The unique_ptr takes ownership of the parsed tree; a null result means failure, with the
    // reason in error.
    std::unique_ptr<NPCF_INFO> back(NPCF_DATA_SERVER::parse_npcf_text(text, "stop.ddb", false, error));
    ASSERT_NE(back, nullptr) << error;
    const NPCF_OB_DATA* field = (*(*back->family_info->block_list)[0]->dyn_data)[0]->ob_list->at(0);
    EXPECT_EQ(field->ob_type, 59u);
    // Comparing dumps widens the check from ob_type to the rest of what dump writes for the two
    // trees.
    EXPECT_EQ(NPCF_DATA_SERVER::dump(*back), NPCF_DATA_SERVER::dump(*b.info()));
}

TEST(ProgdataVocabulary, NamesAreExactAndPlaceholdersAreMarked)
{
    UINT value = 0;
    EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, "cram", &value));
    EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, "CRAM ", &value));
    // a name of one kind is unknown to another
    EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, "CRAM", &value));

    bool placeholder = false;
    // The name output may be null when a caller wants only the placeholder flag.
    EXPECT_TRUE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, 1, nullptr, &placeholder));
    EXPECT_TRUE(placeholder);
    EXPECT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_FRAME, "DUMMY3", &value, &placeholder));
    EXPECT_EQ(value, 3u);
    EXPECT_TRUE(placeholder);
    // The flag is still true from the call before, so reading false proves that a real name clears
    // it.
    EXPECT_TRUE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, 37, nullptr, &placeholder));
    EXPECT_FALSE(placeholder);
}
