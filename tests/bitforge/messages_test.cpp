/*
 * Checks the catalogue of assembler messages: the kind, id, name and text of each, how suppression
 * changes them, their registration at load, and how they are posted. One table of cases holds a
 * maker function and the expected values for every message, and most tests walk through it.
 * Suppression and the record of posted messages are shared by the whole process, so a test that
 * suppresses ids has to lift that again, and one that counts posted messages clears the record
 * first.
 */
#include "bitforge/asm2_messages.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MESSAGE_CASE {
    // A function and not a finished message, because suppression takes effect when the message is
    // made. The same table can so serve tests with and without suppression, and each call yields a
    // new object.
    std::function<MSG_POST*()> make;
    MSG_POST_TYPE type;
    int id;
    const char* id_name;
    const char* text;
    // True for the infos and the warning, false for the errors: suppressing an error's id has no
    // effect on it.
    bool suppressible;
};

// Every message of the catalogue, with arguments that show which
// placeholder each argument fills.
const std::vector<MESSAGE_CASE>& cases()
{
    // Built once, on the first call, and shared by all tests; callers get a reference and must not
    // expect a copy of their own.
    static const std::vector<MESSAGE_CASE> all = {
        {[] { return EASM2_ASM2_PR_MISSING_REFERENCE_MSF_FILE("/b/p1.msf", "p1"); }, MSG_POST_ERROR, 16019,
         "EASM2_ASM2_PR_MISSING_REFERENCE_MSF_FILE",
         "The MSF file \"/b/p1.msf\" from the base revision of partial reconfiguration partition cannot be located. "
         "Region mask verification will be skipped for p1",
         false},
        {[] { return EASM2_ASM2_PR_MISSING_STATIC_MSF_FILE("/b/top.static.msf"); }, MSG_POST_ERROR, 16020,
         "EASM2_ASM2_PR_MISSING_STATIC_MSF_FILE",
         "The static MSF file \"/b/top.static.msf\" from the base revision cannot be located. Static region "
         "verification will be skipped.",
         false},
        {[] { return EASM2_ASM2_PR_MISSING_BASE_SOF_FILE("/b/top.sof"); }, MSG_POST_ERROR, 16024,
         "EASM2_ASM2_PR_MISSING_BASE_SOF_FILE",
         "The SOF file \"/b/top.sof\" from base revision cannot be located. Preserved logic verification will be "
         "skipped.",
         false},
        {[] { return EASM2_ASM2_PR_MISSING_MASK("/b/p1.pmsf"); }, MSG_POST_ERROR, 20357, "EASM2_ASM2_PR_MISSING_MASK",
         "Partial reconfiguration region PMSF file \"/b/p1.pmsf\" was generated in an older Fenwyx version and is "
         "missing required information. Regenerate the PMSF file with the current version of the Corvex Fenwyx "
         "Solis software.",
         false},
        {[] { return EASM2_ASM2_PR_MISSING_REFERENCE_SMSF_FILE("/b/p1.smsf", "p1"); }, MSG_POST_ERROR, 20367,
         "EASM2_ASM2_PR_MISSING_REFERENCE_SMSF_FILE",
         "Unable to perform region p1 security mask verification. Reference SMSF file \"/b/p1.smsf\" could not be "
         "located.",
         false},
        {[] { return EASM2_ASM2_PR_INVALID_MASK("CRAM", "See the hint."); }, MSG_POST_ERROR, 16025,
         "EASM2_ASM2_PR_INVALID_MASK",
         "Partial reconfiguration region mask verification failed for CRAM mask. The mask does not match the mask "
         "from the base revision. See the hint.",
         false},
        {[] { return EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL("preserved CRAM", "See the hint."); }, MSG_POST_ERROR,
         16026, "EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL",
         "Preserved logic verification failed for preserved CRAM bits. See the hint.", false},
        {[] { return EASM2_ASM2_PR_BIT_ERROR_INFO("CORE_0_0 CRAM(3,4)", 0, 1); }, MSG_POST_ERROR, 18935,
         "EASM2_ASM2_PR_BIT_ERROR_INFO", "The bit at CORE_0_0 CRAM(3,4), original value: 0, current value: 1", false},
        {[] { return IASM2_ASM2_PR_BASE_MSF_FILE("base_rev", "p1"); }, MSG_POST_INFO, 18936,
         "IASM2_ASM2_PR_BASE_MSF_FILE", "Using revision base_rev as a baseline for p1 mask verification", true},
        {[] { return IASM2_ASM2_PR_BASE_STATIC_MSF_FILE("base_rev"); }, MSG_POST_INFO, 18938,
         "IASM2_ASM2_PR_BASE_STATIC_MSF_FILE", "Using revision base_rev as a baseline for static mask verification",
         true},
        {[] { return IASM2_ASM2_PR_BASE_SOF_FILE("base_rev", "p1, p2"); }, MSG_POST_INFO, 18937,
         "IASM2_ASM2_PR_BASE_SOF_FILE",
         "Using revision base_rev as a baseline for p1, p2 region logic preservation verification", true},
        {[] { return WASM2_ASM2_PR_MISSING_NEW_REVISIONS("/b/top.sof"); }, MSG_POST_WARNING, 20949,
         "WASM2_ASM2_PR_MISSING_NEW_REVISIONS",
         "All the logic in partial reconfiguration regions was already compiled into the SOF \"/b/top.sof\" by the "
         "base project revision.",
         true},
        {[] { return IASM2_ASM2_ASD_DATA_SIZE(4096); }, MSG_POST_INFO, 19766, "IASM2_ASM2_ASD_DATA_SIZE",
         "Advanced SEU Detection data size is 4096 bytes", true},
        {[] { return IASM2_ASM2_ASD_SENSITIVITY_PERCENT(12); }, MSG_POST_INFO, 19767,
         "IASM2_ASM2_ASD_SENSITIVITY_PERCENT", "Device has 12% critical bits", true},
        {[] { return IASM2_ASM2_ASD_SENSITIVITY_PERCENT_TOTAL(12, 3); }, MSG_POST_INFO, 19768,
         "IASM2_ASM2_ASD_SENSITIVITY_PERCENT_TOTAL",
         "12% device bits are design critical bits, with some bits shared across the 3 Advanced SEU Detection (ASD) "
         "regions.",
         true},
        {[] { return IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT(7, 2); }, MSG_POST_INFO, 19769,
         "IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT", "7% device bits are critical for ASD region 2", true},
        {[] { return EASM2_ASM2_MISSING_ACR_XML_FILE("acr.xml"); }, MSG_POST_ERROR, 22885,
         "EASM2_ASM2_MISSING_ACR_XML_FILE",
         "The XML file \"acr.xml\" from the ACR_CONFIGURATION_FILE assignment cannot be located.", false},
        {[] { return EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE(); }, MSG_POST_ERROR, 22884,
         "EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE",
         "The current device does not support the ACR_CONFIGURATION_FILE assignment", false},
        {[] { return EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID(40, 32); }, MSG_POST_ERROR, 23504,
         "EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID",
         "Found ASD region ID 40 in the design. Maximum supported ASD region ID for selected device is 32. For more "
         "information about ASD region IDs, refer to the hierarchy tagging information in the SEU Mitigation User "
         "Guide for your device family",
         false},
        {[] { return EASM2_ASM2_HPR_NOT_SUPPORTED(); }, MSG_POST_ERROR, 23279, "EASM2_ASM2_HPR_NOT_SUPPORTED",
         "Hierarchical PR designs do not support PR bitstream security verification.", false},
        {[] { return EASM2_ASM2_FAILED_TO_READ_FILE("in/a b%1!s!.msf"); }, MSG_POST_ERROR, 23732,
         "EASM2_ASM2_FAILED_TO_READ_FILE", "Failed to open input file \"in/a b%1!s!.msf\" for reading.", false},
        {[] { return EASM2_ASM2_FAILED_TO_WRITE_FILE("/out/top.sof"); }, MSG_POST_ERROR, 23734,
         "EASM2_ASM2_FAILED_TO_WRITE_FILE",
         "Failed to write in file \"/out/top.sof\" check for required permissions and enough working space.", false},
    };
    return all;
}

}  // namespace

TEST(Asm2Messages, EveryMessageHasItsKindIdNameAndText)
{
    // The number is fixed here so that a case dropped from the table by mistake is noticed; the
    // loop alone would pass with fewer cases.
    ASSERT_EQ(cases().size(), 22u);
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.id_name);
        // A message that is not posted belongs to the caller, so it is deleted here at the end of
        // each round.
        std::unique_ptr<MSG_POST> m(c.make());
        EXPECT_FALSE(m->is_null());
        EXPECT_EQ(m->get_type(), c.type);
        EXPECT_EQ(m->get_id(), c.id);
        EXPECT_EQ(m->get_id_name(), c.id_name);
        EXPECT_EQ(m->get_text(), c.text);
        // A maker attaches no report; that is left to asm2_post_message, as the last test shows.
        EXPECT_EQ(m->get_report(), nullptr);
        // Only the warning carries a severity level.
        EXPECT_EQ(m->get_severity_level(), c.id == 20949 ? 1 : 0);
    }
}

// A failed write with the file layer's reason ends with it in parentheses;
// a reason with placeholders in it is taken as it is.
TEST(Asm2Messages, FailedWriteCarriesItsReason)
{
    // The reason contains "%1!s!", which looks like a placeholder. If the finished text were
    // expanded once more, the path would be put in its place, so the reason has to be inserted
    // last or left out of the expansion.
    std::unique_ptr<MSG_POST> m(
        EASM2_ASM2_FAILED_TO_WRITE_FILE("/out/a.sof", "/out/a.sof: is already an output of this run %1!s!"));
    EXPECT_EQ(m->get_id(), 23734);
    EXPECT_EQ(m->get_text(),
              "Failed to write in file \"/out/a.sof\" check for required permissions and enough working space. "
              "(/out/a.sof: is already an output of this run %1!s!)");
}

TEST(Asm2Messages, SuppressedInfosAndWarningsAreNullMessagesErrorsStayWhole)
{
    // Every id is suppressed, those of the errors too, so the difference seen below comes from the
    // kind of message and not from the list of ids.
    for (const auto& c : cases()) MSG_INDEX::get_default_index()->suppress(c.id);
    msg_clear_recorded();
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.id_name);
        MSG_POST* m = c.make();
        EXPECT_EQ(m->get_type(), c.type);
        // A suppressed message is still an object and not a null pointer, so callers can use and
        // post it without a check of their own. It keeps its type but has id 0, an empty text and
        // severity 0.
        EXPECT_EQ(m->is_null(), c.suppressible);
        if (c.suppressible) {
            EXPECT_EQ(m->get_id(), 0);
            EXPECT_EQ(m->get_text(), "");
            EXPECT_EQ(m->get_severity_level(), 0);
        } else {
            EXPECT_EQ(m->get_id(), c.id);
            EXPECT_EQ(m->get_text(), c.text);
        }
        // The message is neither used nor deleted here after this call. Null messages are posted
        // too, to show that they leave nothing in the record.
        asm2_post_message(m, nullptr);
    }
    // Must be undone, or later tests in this process would get null messages. Only EXPECT checks
    // stand before it, and these do not leave the test when they fail, so this line is still
    // reached.
    for (const auto& c : cases()) MSG_INDEX::get_default_index()->unsuppress(c.id);
    // Only the errors reach the host.
    const auto recorded = msg_recorded_messages();
    // 22 messages less 7 infos and 1 warning leaves 14 errors.
    ASSERT_EQ(recorded.size(), 14u);
    for (const auto& r : recorded) EXPECT_EQ(r.type, MSG_POST_ERROR);
}

TEST(Asm2Messages, RegisteredAtLoadInTheListOrder)
{
    // Position matters: entry i here is compared with entry i of the library's id list and of its
    // type list. A message inserted in the middle has to be added at the same place in both arrays
    // of this test.
    const int expected_ids[] = {16019, 16020, 16024, 20357, 20367, 16025, 16026, 18935, 18936, 18938, 18937,
                                20949, 19766, 19767, 19768, 19769, 22885, 22884, 23504, 23279, 23732, 23734};
    const MSG_POST_TYPE E = MSG_POST_ERROR, I = MSG_POST_INFO, W = MSG_POST_WARNING;
    const MSG_POST_TYPE expected_types[] = {E, E, E, E, E, E, E, E, I, I, I, W, I, I, I, I, E, E, E, E, E, E};
    // Stops the test on a mismatch, because the loop runs to the library's count while the arrays
    // here have 22 entries; a larger count would read past their end.
    ASSERT_EQ(kAsm2MessageCount, 22);
    for (int i = 0; i < kAsm2MessageCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(asm2_message_ids[i], expected_ids[i]);
        EXPECT_EQ(asm2_message_types[i], expected_types[i]);
        // Filled in by the lookup, so it starts from a known value in case the id is not found and
        // the check after it still runs.
        MSG_POST_TYPE type{};
        EXPECT_TRUE(msg_is_registered(expected_ids[i], &type));
        EXPECT_EQ(type, expected_types[i]);
    }
    // Each catalogue message's type agrees with its registration.
    for (const auto& c : cases()) {
        // The loop above compares the registration with the list, this one with the messages as
        // they are really made. An info registered as an error would pass the first if the list
        // had the same mistake.
        MSG_POST_TYPE type{};
        ASSERT_TRUE(msg_is_registered(c.id, &type)) << c.id;
        EXPECT_EQ(type, c.type) << c.id;
    }
}

TEST(Asm2Messages, PostMessageAttachesTheReportAndPostsWithSubMessages)
{
    msg_clear_recorded();
    MSG_REPORT report("assembler");
    MSG_E* parent = EASM2_ASM2_PR_INVALID_MASK("CRAM", "hint");
    // The sub-messages are handed over as raw pointers and not posted on their own.
    parent->add_msg(EASM2_ASM2_PR_BIT_ERROR_INFO("a", 0, 1));
    parent->add_msg(EASM2_ASM2_PR_BIT_ERROR_INFO("b", 1, 0));
    EXPECT_TRUE(asm2_post_message(parent, &report));

    const auto recorded = msg_recorded_messages();
    // Three messages were made but only one is recorded: the two bit messages appear inside their
    // parent, in the order they were added.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].id, 16025);
    // The makers take no report, so this name can only have come from the report passed along when
    // posting.
    EXPECT_EQ(recorded[0].report, "assembler");
    ASSERT_EQ(recorded[0].subs.size(), 2u);
    EXPECT_EQ(recorded[0].subs[0].text, "The bit at a, original value: 0, current value: 1");
    EXPECT_EQ(recorded[0].subs[1].id, 18935);
}
