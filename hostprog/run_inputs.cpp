#include "hostprog/run_inputs.h"

#include "pathworks/pathworks.h"

#include <sys/stat.h>

void HOST_RUN_INPUTS::add(const std::string& path, const std::string& what)
{
    if (path.empty()) return;
    INPUT input;
    input.full = FIO_PATH(path).fullpath();
    input.what = what;
    // The file the path leads to now, links followed, as the run reads it.
    struct stat st {};
    if (::stat(input.full.c_str(), &st) == 0) {
        input.there = true;
        input.object = fio_object_key(st);
    }
    m_inputs.push_back(input);
}

std::string HOST_RUN_INPUTS::refusal(const std::string& output, const std::string& label,
                                     const std::string& advice) const
{
    const std::string full = FIO_PATH(output).fullpath();
    // The file the output would replace: where its path leads, as the
    // output set follows a link to the file it replaces.
    struct stat st {};
    const bool there = ::stat(full.c_str(), &st) == 0;
    for (const INPUT& input : m_inputs) {
        if (input.full == full || (there && input.there && fio_object_key(st) == input.object))
            return label + full + ": is " + input.what + ", which the run reads; writing there would replace it. " +
                   advice;
    }
    return "";
}
