#pragma once
// The result codes and output formats shared by the frame generator.
#include "hostsim_types.h"

// Results of loading and of option-bit writes.
enum FBGEN_ERROR_CODE : int {
    FBGEN_NO_ERROR = 0,
    FBGEN_ERROR_NO_FAMILY_DATA = 1,      // the family configuration data is missing
    FBGEN_ERROR_OB_VALUE_TOO_LONG = 5,   // an option-bit value is longer than its field
    FBGEN_ERROR_OB_FIELD_MISSING = 6,    // the option-bit field is missing or has size 0
    FBGEN_ERROR_FRAME_MGR_INIT = 7,      // a frame manager failed to initialise
};

// How blocks, frames and bitstreams are written out.
enum FBGEN_OUTPUT_FORMAT : int {
    FBGEN_OUTPUT_TEXT = 1,    // hexadecimal byte dump with comment lines
    FBGEN_OUTPUT_BINARY = 2,  // raw bytes
    FBGEN_OUTPUT_BITS = 3,    // one character "1" or "0" per bit
};

// The all-ones value that marks an unset field of a frame manager.
constexpr DWORD FBGEN_INVALID_DWORD = 0xFFFFFFFFu;
