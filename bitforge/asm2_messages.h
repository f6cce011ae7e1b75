#pragma once
// The catalogue of the assembler's user messages: 22 ids, each with one
// constructor named after it that builds the ready-to-post message of the
// host's message system. The caller owns the message: it posts it and
// deletes it (asm2_post_message does both).
//
// An info or warning id that the user has suppressed (the host's default
// message index) yields the null message of its kind, which posts nothing;
// errors are always built in full.
#include "noticeboard/noticeboard.h"

#include <string>

// The ids in the order in which they are registered with the host, and
// their message types (0 error, 1 info, 2 warning).
inline constexpr int kAsm2MessageCount = 22;
extern const int asm2_message_ids[kAsm2MessageCount];
extern const MSG_POST_TYPE asm2_message_types[kAsm2MessageCount];

// Attaches `report` (may be null), posts the message, deletes it and
// answers what the post answered.
bool asm2_post_message(MSG_POST* message, MSG_REPORT* report);

// ------------------------------------------------ partial reconfiguration
MSG_E* EASM2_ASM2_PR_MISSING_REFERENCE_MSF_FILE(const std::string& msf_path, const std::string& region);
MSG_E* EASM2_ASM2_PR_MISSING_STATIC_MSF_FILE(const std::string& msf_path);
MSG_E* EASM2_ASM2_PR_MISSING_BASE_SOF_FILE(const std::string& sof_path);
MSG_E* EASM2_ASM2_PR_MISSING_MASK(const std::string& mask_path);
MSG_E* EASM2_ASM2_PR_MISSING_REFERENCE_SMSF_FILE(const std::string& smsf_path, const std::string& region);
MSG_E* EASM2_ASM2_PR_INVALID_MASK(const std::string& mask_name, const std::string& further_text);
MSG_E* EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL(const std::string& bit_kind, const std::string& further_text);
MSG_E* EASM2_ASM2_PR_BIT_ERROR_INFO(const std::string& location, int original_value, int current_value);
MSG_I* IASM2_ASM2_PR_BASE_MSF_FILE(const std::string& revision, const std::string& region);
MSG_I* IASM2_ASM2_PR_BASE_STATIC_MSF_FILE(const std::string& revision);
MSG_I* IASM2_ASM2_PR_BASE_SOF_FILE(const std::string& revision, const std::string& region);
MSG_W* WASM2_ASM2_PR_MISSING_NEW_REVISIONS(const std::string& sof_path);

// ------------------------------------------------ Advanced SEU Detection
MSG_I* IASM2_ASM2_ASD_DATA_SIZE(int bytes);
MSG_I* IASM2_ASM2_ASD_SENSITIVITY_PERCENT(int percent);
MSG_I* IASM2_ASM2_ASD_SENSITIVITY_PERCENT_TOTAL(int percent, int regions);
MSG_I* IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT(int percent, int region_id);

// ------------------------------------------------ register configuration
MSG_E* EASM2_ASM2_MISSING_ACR_XML_FILE(const std::string& xml_path);
MSG_E* EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE();

// ------------------------------------------------ regions and files
MSG_E* EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID(int region_id, int max_region_id);
MSG_E* EASM2_ASM2_HPR_NOT_SUPPORTED();
MSG_E* EASM2_ASM2_FAILED_TO_READ_FILE(const std::string& path);
// With a reason (the file layer's, naming the path), the text ends with it
// in parentheses: " (<reason>)".
MSG_E* EASM2_ASM2_FAILED_TO_WRITE_FILE(const std::string& path, const std::string& reason = std::string());
// Posts EASM2_ASM2_FAILED_TO_WRITE_FILE(path, reason) for a device's SOF
// and keeps `reason` as this thread's last write failure, which
// asm2_take_write_failure answers and clears ("" when none was posted
// since): the Tcl error of a failed write_sof gives it.
void asm2_post_write_failure(const std::string& path, const std::string& reason);
std::string asm2_take_write_failure();
