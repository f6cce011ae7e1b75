/*
 * Checks that the two file stream classes accept numeric or named open modes and report failure
 * through the stream state.
 */
#include "common/test_dir.h"
#include "support/tolvane_fstream.h"

#include <gtest/gtest.h>

#include <string>

TEST(TolvaneStreams, NumericModesAndFullPaths)
{
    {
        // The enclosing block closes the stream, so the bytes are in the file before the reader
        // opens it.
        std::tolvane_ofstream out(test_dir::path("tolvane_a/../tolvane.bin"), 34, 64);  // binary output
        ASSERT_TRUE(out.good());
        out << "ab\n";
    }
    std::tolvane_ifstream in(test_dir::path("tolvane.bin"), 33, 64);  // binary input
    ASSERT_TRUE(in.good());
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "ab");
}

TEST(TolvaneStreams, OpenFailureSetsFailAndThrowsNothing)
{
    std::tolvane_ifstream in(test_dir::path("no/such/file.bin"), std::ios::binary);
    EXPECT_TRUE(in.fail());
    std::tolvane_ofstream out(test_dir::path("no/such/dir/file.bin"), std::ios::binary);
    EXPECT_TRUE(out.fail());
}

TEST(TolvaneStreams, OutputModeIsAlwaysAdded)
{
    // Only trunc is passed, so a good stream shows that the output mode was added to it.
    std::tolvane_ofstream out(test_dir::path("tolvane_trunc.txt"), std::ios::trunc);
    ASSERT_TRUE(out.good());
    out << "x";
}
