#pragma once
// A host program run as a user runs it, for tests of what it says: its
// standard output and error kept in files of the test case's directory.
#include "common/test_dir.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace run_program {

struct RUN_RESULT {
    int exit_code = -1;  // -1 when it did not exit (a signal ended it)
    std::string out;
    std::string err;
};

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `program` with the arguments (each quoted), its output and exit code.
inline RUN_RESULT run(const std::string& program, const std::vector<std::string>& args)
{
    const std::string out = test_dir::path("stdout.txt");
    const std::string err = test_dir::path("stderr.txt");
    std::string command = "\"" + program + "\"";
    for (const std::string& a : args) command += " \"" + a + "\"";
    command += " > \"" + out + "\" 2> \"" + err + "\"";
    const int status = std::system(command.c_str());
    RUN_RESULT r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

}  // namespace run_program
