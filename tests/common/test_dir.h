#pragma once
// The one place where tests write files. Each test case gets a fresh
// directory of its own, under a directory the test process makes in the
// system's temporary folder ($TMPDIR or /tmp); the case's directory is
// removed when the case ends, the process's when the process ends. No test
// writes into the source tree or the current directory. Call it from the
// test's own thread (a case's threads take the path from it).
#include <filesystem>
#include <string>

namespace test_dir {

// The running test case's directory: created empty by the first call in
// the case (and made again if the test removed it). Outside a test case (suite set-up, environments) it is a
// directory of the process, removed at its end.
std::filesystem::path here();

// here() / name, as a string.
std::string path(const std::string& name);

// Removes the directory of the case that ends (the test main calls it).
void end_case();

// Removes the process's directory with everything in it (the test main
// calls it when the tests end; it runs at exit as well).
void end_process();

}  // namespace test_dir
