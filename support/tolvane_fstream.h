#pragma once
// The libraries' file streams: standard file streams that open their file
// through the full form of the path. The open mode may be given as
// std::ios flags or as the numeric mode of the host's run time (in 0x01,
// out 0x02, ate 0x04, app 0x08, trunc 0x10, binary 0x20; 33 is binary
// input, 34 binary output). The share protection is accepted and has no
// effect here. A file that cannot be opened leaves the stream failed, and
// so does a folder, pipe or device opened for input (a folder would read as
// empty, a pipe would wait for a writer), and an empty path (whose full
// form is the working folder); nothing is thrown.
#include "pathworks/pathworks.h"

#include <fstream>
#include <ios>
#include <string>

inline std::ios_base::openmode tolvane_open_mode(int mode)
{
    std::ios_base::openmode m{};
    if (mode & 0x01) m |= std::ios_base::in;
    if (mode & 0x02) m |= std::ios_base::out;
    if (mode & 0x04) m |= std::ios_base::ate;
    if (mode & 0x08) m |= std::ios_base::app;
    if (mode & 0x10) m |= std::ios_base::trunc;
    if (mode & 0x20) m |= std::ios_base::binary;
    return m;
}

namespace std {

// A file stream of kind Base that always adds `Added` to its open mode.
template <class Base, std::ios_base::openmode Added>
class tolvane_fstream_base : public Base {
public:
    tolvane_fstream_base() = default;
    tolvane_fstream_base(const std::string& path, std::ios_base::openmode mode = Added, int protection = 64)
    {
        open(path, mode, protection);
    }
    tolvane_fstream_base(const std::string& path, int mode, int protection = 64)
    {
        open(path, tolvane_open_mode(mode), protection);
    }
    void open(const std::string& path, std::ios_base::openmode mode = Added, int = 64)
    {
        if (((mode | Added) & std::ios_base::in) && (path.empty() || !fio_input_refusal(path).empty())) {
            this->setstate(std::ios_base::failbit);
            return;
        }
        Base::open(fio_get_unc_full_path(path), mode | Added);
    }
};

using tolvane_ofstream = tolvane_fstream_base<std::ofstream, std::ios_base::out>;
using tolvane_ifstream = tolvane_fstream_base<std::ifstream, std::ios_base::in>;

}  // namespace std
