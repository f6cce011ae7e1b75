#pragma once
// The partition objects of bitforge_create_ipartitions (asm2_ipartitions.h):
// PR partitions (a region per instance, child identifiers folded into their
// parents' lists) and ASD regions (the regions of each instance), and the
// process-wide empty object. Helpers shared with their tests.
#include "bitforge/regions/asm2_ipartitions.h"

#include <string>

constexpr int ASM2_PR_UNKNOWN_REGION = -1;
constexpr int ASM2_ASD_UNKNOWN_REGION = -1;
constexpr int ASM2_PR_STATIC_REGION = 0;

// Appends a written-file line, making the list when there is none.
void asm2_add_report_line(ASM2_PROJECT_REVISION_INFO& info, const std::string& line);
// An ASD region number as the standard text-to-int conversion reads it
// (leading white space and a sign, then digits up to the first other
// character); false when there is no digit or it leaves the int range.
bool asm2_parse_region_number(const std::string& text, int& value);
