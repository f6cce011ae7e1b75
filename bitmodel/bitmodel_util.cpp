/*
 * Turns failed index checks into either a std::out_of_range exception or a formatted internal
 * error.
 */
#include "bitmodel/bitmodel_util.h"

void asmm_throw_out_of_range(const char* text) { throw std::out_of_range(text); }

void asmm_bound_error(const char* format, std::uint32_t x, std::uint32_t width, const char* file, int line)
{
    ::module_internal_error(safe_sprintf(format, x, width).c_str(), file, line);
}
