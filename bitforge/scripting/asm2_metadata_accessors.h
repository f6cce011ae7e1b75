#pragma once
// The metadata values of a SOF image as the scripting state names them:
// "bootloader", "comment", "creator", "device", "icd_device",
// "icd_version", "pofid" and "project_hash", each read from the current
// metadata object (the image the last metadata operation addressed).
#include <map>
#include <string>
#include <vector>

class POF_IMETADATA2;

class ASM2_METADATA_ACCESSORS {
public:
    using GETTER = void (*)(const ASM2_METADATA_ACCESSORS&, std::string&);

    // The map, in the order creator, device, icd_device, icd_version,
    // comment, pofid, project_hash, bootloader; the name list in map order.
    ASM2_METADATA_ACCESSORS();

    // The eight names, sorted.
    const std::vector<std::string>& get_names() const { return m_names; }
    // Makes `metadata` the current object (it may be null).
    void set_metadata(const POF_IMETADATA2* metadata) { m_metadata = metadata; }
    // The value of a name of the eight from the current object (the
    // internal error "m_metadata != nullptr" when there is none); a name
    // outside the eight answers "<UNDEFINED>".
    std::string get_value(const std::string& name) const;
    // The current object; the internal error "m_metadata != nullptr" when
    // there is none.
    const POF_IMETADATA2& metadata() const;

private:
    std::map<std::string, GETTER> m_getters;
    std::vector<std::string> m_names;
    const POF_IMETADATA2* m_metadata = nullptr;  // not owned
};
