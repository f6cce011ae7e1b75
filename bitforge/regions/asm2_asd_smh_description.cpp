/*
 * Maps a device name and family to a file path, and turns the file at such a path into a
 * description object. Building the path touches no file, so a missing file shows only when the
 * reader opens it and returns null.
 */
#include "bitforge/regions/asm2_asd_smh_description.h"

#include "basekit/basekit.h"
#include "sectionfile/pof_smh.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"

#include <iterator>

std::string asm2_asd_smh_meta_path(const std::string& device_name, const std::string& family)
{
    const char* node = nullptr;
    if (family == "varlo")
        node = "/14nm/";
    else if (family == "teskar")
        node = "/10nm/";
    else
        MODULE_INTERNAL_ERROR_F("Invalid family %s", family.c_str());
    return gen_get_device_db_fullpath() + node + device_name + "/smh_meta.pb";
}

std::unique_ptr<POF_ISMH_DESCRIPTION> asm2_asd_read_smh_description(const std::string& path)
{
    // Binary mode hands the parser the bytes unchanged; text mode may translate line ends on some
    // platforms.
    std::tolvane_ifstream in(path, std::ios::binary);
    if (!in.good()) return nullptr;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    return std::unique_ptr<POF_ISMH_DESCRIPTION>(pof_get_io_factory()->parse_smh_description(bytes, 1));
}
