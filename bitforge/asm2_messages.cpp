/*
 * Builds the numbered error, warning and info messages of the assembler and posts them. Each
 * builder pairs an id with a literal that ends in "/" and the message's own name, and hands back a
 * heap object that the caller owns until asm2_post_message posts and deletes it. Errors are built
 * unconditionally, while infos and the warning first ask the message index whether their id is
 * suppressed. Two parallel tables give the id and severity of each message by position. The reason
 * of the last write failure is kept per thread, so that a caller can fetch it after the message
 * has been posted.
 */
#include "bitforge/asm2_messages.h"

#include <utility>

namespace {

// Numeric ids.
enum : int {
    ID_PR_MISSING_REFERENCE_MSF_FILE = 16019,
    ID_PR_MISSING_STATIC_MSF_FILE = 16020,
    ID_PR_MISSING_BASE_SOF_FILE = 16024,
    ID_PR_MISSING_MASK = 20357,
    ID_PR_MISSING_REFERENCE_SMSF_FILE = 20367,
    ID_PR_INVALID_MASK = 16025,
    ID_PR_LOGIC_VERIFICATION_FAIL = 16026,
    // Posted as an error despite the INFO in its name: its builder returns an MSG_E and its entry
    // in the type table is MSG_POST_ERROR.
    ID_PR_BIT_ERROR_INFO = 18935,
    ID_PR_BASE_MSF_FILE = 18936,
    ID_PR_BASE_STATIC_MSF_FILE = 18938,
    ID_PR_BASE_SOF_FILE = 18937,
    ID_PR_MISSING_NEW_REVISIONS = 20949,
    ID_ASD_DATA_SIZE = 19766,
    ID_ASD_SENSITIVITY_PERCENT = 19767,
    ID_ASD_SENSITIVITY_PERCENT_TOTAL = 19768,
    ID_ASD_REGION_SENSITIVITY_PERCENT = 19769,
    ID_MISSING_ACR_XML_FILE = 22885,
    ID_MISSING_MSAR_PROGSEQ_FILE = 22884,
    ID_UNSUPPORTED_ASD_REGION_ID = 23504,
    ID_HPR_NOT_SUPPORTED = 23279,
    ID_FAILED_TO_READ_FILE = 23732,
    ID_FAILED_TO_WRITE_FILE = 23734,
};

bool is_suppressed(int id) { return MSG_INDEX::get_default_index()->is_suppressed(id); }

// fill_args takes C arguments.
inline const char* pass(const std::string& text) { return text.c_str(); }
// Overload for the %n!d! placeholders. With the string overload it lets one argument pack mix both
// kinds: a location and the values 0 and 1 reach fill_args as a const char* and two ints.
inline int pass(int value) { return value; }

// Builds a message of type M from its literal ("text/ID_NAME") and the
// arguments in placeholder order; texts are passed as their characters.
template <class M, class... ARGS>
M* make(int id, const char* literal, const ARGS&... args)
{
    M* message = new M(nullptr);
    // The pointers from pass() point into the caller's strings. These are bound by reference, so
    // even a temporary built in a builder's argument list lives until this call has returned.
    message->fill_args(literal, pass(args)...);
    message->set_id(id);
    return message;
}

// Infos and warnings: the null message of the kind when suppressed.
template <class M, class NULL_M, class... ARGS>
M* make_suppressible(int id, const char* literal, const ARGS&... args)
{
    // Tested before anything is filled in, so a suppressed message costs no formatting. The result
    // is still a real object, never a null pointer, and the caller must post or delete it like any
    // other.
    if (is_suppressed(id)) return new NULL_M();
    return make<M>(id, literal, args...);
}

}  // namespace

// Runs parallel to asm2_message_types: position n in both tables describes the same message. For
// example, position 11 holds 20949 here and MSG_POST_WARNING there. The order is by position and
// not by number (18938 comes before 18937), so a new id must go to the same place in both tables.
// A list shorter than kAsm2MessageCount still compiles and is filled up with zeros.
const int asm2_message_ids[kAsm2MessageCount] = {
    ID_PR_MISSING_REFERENCE_MSF_FILE, ID_PR_MISSING_STATIC_MSF_FILE,    ID_PR_MISSING_BASE_SOF_FILE,
    ID_PR_MISSING_MASK,               ID_PR_MISSING_REFERENCE_SMSF_FILE, ID_PR_INVALID_MASK,
    ID_PR_LOGIC_VERIFICATION_FAIL,    ID_PR_BIT_ERROR_INFO,              ID_PR_BASE_MSF_FILE,
    ID_PR_BASE_STATIC_MSF_FILE,       ID_PR_BASE_SOF_FILE,               ID_PR_MISSING_NEW_REVISIONS,
    ID_ASD_DATA_SIZE,                 ID_ASD_SENSITIVITY_PERCENT,        ID_ASD_SENSITIVITY_PERCENT_TOTAL,
    ID_ASD_REGION_SENSITIVITY_PERCENT, ID_MISSING_ACR_XML_FILE,          ID_MISSING_MSAR_PROGSEQ_FILE,
    ID_UNSUPPORTED_ASD_REGION_ID,     ID_HPR_NOT_SUPPORTED,              ID_FAILED_TO_READ_FILE,
    ID_FAILED_TO_WRITE_FILE,
};

// Each entry has to agree with the class its builder returns: MSG_E for error, MSG_W for warning,
// MSG_I for info. Nothing checks this at compile time.
const MSG_POST_TYPE asm2_message_types[kAsm2MessageCount] = {
    MSG_POST_ERROR, MSG_POST_ERROR, MSG_POST_ERROR, MSG_POST_ERROR, MSG_POST_ERROR,   MSG_POST_ERROR,
    MSG_POST_ERROR, MSG_POST_ERROR, MSG_POST_INFO,  MSG_POST_INFO,  MSG_POST_INFO,    MSG_POST_WARNING,
    MSG_POST_INFO,  MSG_POST_INFO,  MSG_POST_INFO,  MSG_POST_INFO,  MSG_POST_ERROR,   MSG_POST_ERROR,
    MSG_POST_ERROR, MSG_POST_ERROR, MSG_POST_ERROR, MSG_POST_ERROR,
};

// Takes ownership of the message, which must not be null or used again after the call. The report
// is set before post() so that it is in place when the message goes out, and the result is saved
// because the object is deleted before the return.
bool asm2_post_message(MSG_POST* message, MSG_REPORT* report)
{
    message->set_report(report);
    const bool posted = message->post();
    delete message;
    return posted;
}

MSG_E* EASM2_ASM2_PR_MISSING_REFERENCE_MSF_FILE(const std::string& msf_path, const std::string& region)
{
    // Only the text speaks of skipping the verification; the caller has to do the skipping itself.
    return make<MSG_E>(ID_PR_MISSING_REFERENCE_MSF_FILE,
                       "The MSF file \"%1!s!\" from the base revision of partial reconfiguration partition cannot "
                       "be located. Region mask verification will be skipped for "
                       "%2!s!/EASM2_ASM2_PR_MISSING_REFERENCE_MSF_FILE",
                       msf_path, region);
}

MSG_E* EASM2_ASM2_PR_MISSING_STATIC_MSF_FILE(const std::string& msf_path)
{
    return make<MSG_E>(ID_PR_MISSING_STATIC_MSF_FILE,
                       "The static MSF file \"%1!s!\" from the base revision cannot be located. Static region "
                       "verification will be skipped./EASM2_ASM2_PR_MISSING_STATIC_MSF_FILE",
                       msf_path);
}

MSG_E* EASM2_ASM2_PR_MISSING_BASE_SOF_FILE(const std::string& sof_path)
{
    return make<MSG_E>(ID_PR_MISSING_BASE_SOF_FILE,
                       "The SOF file \"%1!s!\" from base revision cannot be located. Preserved logic verification "
                       "will be skipped./EASM2_ASM2_PR_MISSING_BASE_SOF_FILE",
                       sof_path);
}

MSG_E* EASM2_ASM2_PR_MISSING_MASK(const std::string& mask_path)
{
    return make<MSG_E>(ID_PR_MISSING_MASK,
                       "Partial reconfiguration region PMSF file \"%1!s!\" was generated in an older Fenwyx version "
                       "and is missing required information. Regenerate the PMSF file with the current version of "
                       "the Corvex Fenwyx Solis software./EASM2_ASM2_PR_MISSING_MASK",
                       mask_path);
}

MSG_E* EASM2_ASM2_PR_MISSING_REFERENCE_SMSF_FILE(const std::string& smsf_path, const std::string& region)
{
    // The text names %2 before %1. Placeholders are bound by number, so the arguments stay in the
    // order path, region.
    return make<MSG_E>(ID_PR_MISSING_REFERENCE_SMSF_FILE,
                       "Unable to perform region %2!s! security mask verification. Reference SMSF file \"%1!s!\" "
                       "could not be located./EASM2_ASM2_PR_MISSING_REFERENCE_SMSF_FILE",
                       smsf_path, region);
}

MSG_E* EASM2_ASM2_PR_INVALID_MASK(const std::string& mask_name, const std::string& further_text)
{
    return make<MSG_E>(ID_PR_INVALID_MASK,
                       "Partial reconfiguration region mask verification failed for %1!s! mask. The mask does not "
                       "match the mask from the base revision. %2!s!/EASM2_ASM2_PR_INVALID_MASK",
                       mask_name, further_text);
}

MSG_E* EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL(const std::string& bit_kind, const std::string& further_text)
{
    return make<MSG_E>(ID_PR_LOGIC_VERIFICATION_FAIL,
                       "Preserved logic verification failed for %1!s! bits. "
                       "%2!s!/EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL",
                       bit_kind, further_text);
}

MSG_E* EASM2_ASM2_PR_BIT_ERROR_INFO(const std::string& location, int original_value, int current_value)
{
    // Both values are plain ints, so swapping them would compile and simply report the change the
    // wrong way round.
    return make<MSG_E>(ID_PR_BIT_ERROR_INFO,
                       "The bit at %1!s!, original value: %2!d!, current value: "
                       "%3!d!/EASM2_ASM2_PR_BIT_ERROR_INFO",
                       location, original_value, current_value);
}

MSG_I* IASM2_ASM2_PR_BASE_MSF_FILE(const std::string& revision, const std::string& region)
{
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_PR_BASE_MSF_FILE, "Using revision %1!s! as a baseline for %2!s! mask verification/IASM2_ASM2_PR_BASE_MSF_FILE",
        revision, region);
}

MSG_I* IASM2_ASM2_PR_BASE_STATIC_MSF_FILE(const std::string& revision)
{
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_PR_BASE_STATIC_MSF_FILE,
        "Using revision %1!s! as a baseline for static mask verification/IASM2_ASM2_PR_BASE_STATIC_MSF_FILE", revision);
}

MSG_I* IASM2_ASM2_PR_BASE_SOF_FILE(const std::string& revision, const std::string& region)
{
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_PR_BASE_SOF_FILE,
        "Using revision %1!s! as a baseline for %2!s! region logic preservation "
        "verification/IASM2_ASM2_PR_BASE_SOF_FILE",
        revision, region);
}

MSG_W* WASM2_ASM2_PR_MISSING_NEW_REVISIONS(const std::string& sof_path)
{
    MSG_W* message = make_suppressible<MSG_W, MSG_W_NULL>(
        ID_PR_MISSING_NEW_REVISIONS,
        "All the logic in partial reconfiguration regions was already compiled into the SOF \"%1!s!\" by the base "
        "project revision./WASM2_ASM2_PR_MISSING_NEW_REVISIONS",
        sof_path);
    // When the id is suppressed, the object is an MSG_W_NULL, so the severity level is set only on
    // a real warning.
    if (!message->is_null()) message->set_severity_level(1);
    return message;
}

MSG_I* IASM2_ASM2_ASD_DATA_SIZE(int bytes)
{
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_ASD_DATA_SIZE, "Advanced SEU Detection data size is %1!d! bytes/IASM2_ASM2_ASD_DATA_SIZE", bytes);
}

MSG_I* IASM2_ASM2_ASD_SENSITIVITY_PERCENT(int percent)
{
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_ASD_SENSITIVITY_PERCENT, "Device has %1!d!% critical bits/IASM2_ASM2_ASD_SENSITIVITY_PERCENT", percent);
}

MSG_I* IASM2_ASM2_ASD_SENSITIVITY_PERCENT_TOTAL(int percent, int regions)
{
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_ASD_SENSITIVITY_PERCENT_TOTAL,
        "%1!d!% device bits are design critical bits, with some bits shared across the %2!d! Advanced SEU Detection "
        "(ASD) regions./IASM2_ASM2_ASD_SENSITIVITY_PERCENT_TOTAL",
        percent, regions);
}

MSG_I* IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT(int percent, int region_id)
{
    // The percentage comes first and the region id second, as in the text; both are ints, so the
    // compiler cannot catch a swap.
    return make_suppressible<MSG_I, MSG_I_NULL>(
        ID_ASD_REGION_SENSITIVITY_PERCENT,
        "%1!d!% device bits are critical for ASD region %2!d!/IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT", percent,
        region_id);
}

MSG_E* EASM2_ASM2_MISSING_ACR_XML_FILE(const std::string& xml_path)
{
    return make<MSG_E>(ID_MISSING_ACR_XML_FILE,
                       "The XML file \"%1!s!\" from the ACR_CONFIGURATION_FILE assignment cannot be "
                       "located./EASM2_ASM2_MISSING_ACR_XML_FILE",
                       xml_path);
}

MSG_E* EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE()
{
    // With no placeholders the argument pack is empty, and fill_args receives the literal alone.
    return make<MSG_E>(ID_MISSING_MSAR_PROGSEQ_FILE,
                       "The current device does not support the ACR_CONFIGURATION_FILE "
                       "assignment/EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE");
}

MSG_E* EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID(int region_id, int max_region_id)
{
    return make<MSG_E>(ID_UNSUPPORTED_ASD_REGION_ID,
                       "Found ASD region ID %1!d! in the design. Maximum supported ASD region ID for selected device "
                       "is %2!d!. For more information about ASD region IDs, refer to the hierarchy tagging "
                       "information in the SEU Mitigation User Guide for your device "
                       "family/EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID",
                       region_id, max_region_id);
}

MSG_E* EASM2_ASM2_HPR_NOT_SUPPORTED()
{
    return make<MSG_E>(ID_HPR_NOT_SUPPORTED,
                       "Hierarchical PR designs do not support PR bitstream security "
                       "verification./EASM2_ASM2_HPR_NOT_SUPPORTED");
}

MSG_E* EASM2_ASM2_FAILED_TO_READ_FILE(const std::string& path)
{
    return make<MSG_E>(ID_FAILED_TO_READ_FILE,
                       "Failed to open input file \"%1!s!\" for reading./EASM2_ASM2_FAILED_TO_READ_FILE", path);
}

namespace {
// One slot per thread: a failure recorded on one thread cannot be taken from another, and a newer
// failure replaces one that was not taken.
thread_local std::string t_write_failure;
}  // namespace

void asm2_post_write_failure(const std::string& path, const std::string& reason)
{
    // Stored before posting and whatever post() returns, so the reason can be fetched even if the
    // message was not shown.
    t_write_failure = reason;
    asm2_post_message(EASM2_ASM2_FAILED_TO_WRITE_FILE(path, reason), nullptr);
}

// Reading empties the slot, so a second call returns "" until the next failure. A failure recorded
// with an empty reason also reads as "".
std::string asm2_take_write_failure() { return std::exchange(t_write_failure, std::string()); }

MSG_E* EASM2_ASM2_FAILED_TO_WRITE_FILE(const std::string& path, const std::string& reason)
{
    // The reason is optional: "disk full" makes the text end in "working space. (disk full)",
    // while an empty reason adds nothing, not even the brackets.
    return make<MSG_E>(ID_FAILED_TO_WRITE_FILE,
                       "Failed to write in file \"%1!s!\" check for required permissions and enough working "
                       "space.%2!s!/EASM2_ASM2_FAILED_TO_WRITE_FILE",
                       path, reason.empty() ? std::string() : " (" + reason + ")");
}
