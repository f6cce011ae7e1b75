/*
 * Checks a printf-style formatter that returns its text as a string. When format and arguments
 * agree the result is printf's; when they do not, the caller still gets a text, a dump of the
 * format and the arguments, and no exception.
 */
#include "support/safe_sprintf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(SafeSprintf, FittingArgumentsGiveWhatPrintfGives)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "UID = %s has number of pblocks=%d but pblock index=%d is out of boundary",
                  "lab_1", 2, 5);
    EXPECT_EQ(safe_sprintf("UID = %s has number of pblocks=%d but pblock index=%d is out of boundary", "lab_1", 2, 5),
              buf);
    // Unsigned arguments are accepted for %d, and the next case passes a std::string straight to
    // %s.
    EXPECT_EQ(safe_sprintf("x = %d < m_width = %d failed", 9u, 8u), "x = 9 < m_width = 8 failed");
    EXPECT_EQ(safe_sprintf("Mismatch in %s dimensions, expected %d, received %d", std::string("CRAM"), 2u, 1u),
              "Mismatch in CRAM dimensions, expected 2, received 1");
    // 5000000000 does not fit in 32 bits, so a narrowed argument would show here.
    EXPECT_EQ(safe_sprintf("%ld frames", 5000000000L), "5000000000 frames");
    EXPECT_EQ(safe_sprintf("Bad bit name = %s at block %s", "B0", "LAB"), "Bad bit name = B0 at block LAB");
}

// In the dump an argument is printed by its own type, whatever specifier it was meant for.
TEST(SafeSprintf, MismatchDumpsFormatAndEveryArgument)
{
    // %d given a text: fmt's printf rejects it.
    EXPECT_EQ(safe_sprintf("Bad UID = %d, %s", "lab_1", 7),
              "ERROR: args not compatible with format string\n"
              "format: Bad UID = %d, %s\n"
              "arg[0]: lab_1\n"
              "arg[1]: 7\n");
    // A missing argument.
    EXPECT_EQ(safe_sprintf("x = %d < m_width = %d failed", 3),
              "ERROR: args not compatible with format string\n"
              "format: x = %d < m_width = %d failed\n"
              "arg[0]: 3\n");
}

TEST(SafeSprintf, UnprintableArgumentGivesItsLineAndTheDumpGoesOn)
{
    // The variable gives the null the type const char*, so it is taken as a text argument.
    const char* null_text = nullptr;
    // A missing third argument fails the printf formatting; the null text
    // then fails its own brace-style line.
    EXPECT_EQ(safe_sprintf("%s %d %d", null_text, 4),
              "ERROR: args not compatible with format string\n"
              "format: %s %d %d\n"
              "arg[0]: (unprintable)\n"
              "arg[1]: 4\n");
}
