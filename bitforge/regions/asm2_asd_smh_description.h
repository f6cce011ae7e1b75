#pragma once
// The SMH description of a device ("smh_meta.pb" of the device database):
// where it lies and how it is read. The sensitivity data and the test data
// of the ASD regions both start from it.
#include <memory>
#include <string>

class POF_ISMH_DESCRIPTION;

// The path of the device's "smh_meta.pb": the device database path, "/14nm/"
// (family "varlo") or "/10nm/" (family "teskar"), the device name and
// "/smh_meta.pb". Any other family is the internal error "Invalid family %s".
std::string asm2_asd_smh_meta_path(const std::string& device_name, const std::string& family);
// The description read from the whole file; null when the file cannot be
// read or the programming-file layer refuses its bytes.
std::unique_ptr<POF_ISMH_DESCRIPTION> asm2_asd_read_smh_description(const std::string& path);
