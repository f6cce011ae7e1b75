// Virtual sections, metadata and register configuration of a handle's SOF
// image (the device's sector list): sections listed, read and replaced as
// text, the eight metadata values, and the register-configuration answers
// that report only whether the "ACR_CONFIGURATION" section is present.
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_util.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_state_vsections.h"
#include "sectionfile/pof_sectors.h"
#include "support/module_support.h"

#include <iostream>
#include <sstream>

namespace {

// A null text from the caller becomes an empty string here, because building a std::string from a
// null pointer is undefined behaviour.
std::string text_of(const char* text) { return text != nullptr ? text : ""; }

std::string hex_text(const std::string& bytes, bool upper)
{
    return asm2_hex_text(bytes.data(), bytes.size(), upper);
}

// Name, group and type names, a line end, the data in upper-case hex.
std::string section_text(const POF_IVSECTION& section)
{
    std::ostringstream out;
    out << section.get_name() << " : ";
    vsection_group_name(out, section.get_group()) << " : ";
    vsection_type_name(out, section.get_type()) << std::endl;
    out << hex_text(section.get_data(), true);
    return out.str();
}

// A found section's text contains " : " after the name and this constant does not, so
// has_acr_section can tell the two apart by comparing texts.
constexpr const char* kNotFound = "CANNOT_FIND_SETTING";

}  // namespace

// ---------------------------------------------------------------- metadata accessors

ASM2_METADATA_ACCESSORS::ASM2_METADATA_ACCESSORS()
{
    // The getters receive the accessor object as a parameter instead of capturing it, and fetch
    // through metadata() when they run. The table can therefore be filled here, before
    // set_metadata has supplied an image.
    m_getters.emplace("creator", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = a.metadata().get_creator();
    });
    m_getters.emplace("device", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = a.metadata().get_device();
    });
    m_getters.emplace("icd_device", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = a.metadata().get_icd_device();
    });
    m_getters.emplace("icd_version", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = a.metadata().get_icd_version();
    });
    m_getters.emplace("comment", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = a.metadata().get_comment();
    });
    m_getters.emplace("pofid", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        std::ostringstream text;
        // The stream is local, so std::hex affects no other output. The digits are lower-case and
        // not padded: 255 reads "0xff".
        text << "0x" << std::hex << a.metadata().get_pofid();
        out = text.str();
    });
    m_getters.emplace("project_hash", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = "0x" + hex_text(a.metadata().get_project_hash(), false);
    });
    m_getters.emplace("bootloader", [](const ASM2_METADATA_ACCESSORS& a, std::string& out) {
        out = hex_text(a.metadata().get_bootloader(), false);
    });
    // The names are taken from the map's own keys, so get_names and get_value cannot disagree on
    // which names exist. Their order is the map's iteration order.
    for (const auto& entry : m_getters) m_names.push_back(entry.first);
}

const POF_IMETADATA2& ASM2_METADATA_ACCESSORS::metadata() const
{
    // The pointer is checked when a getter needs it, not when it is set. An image without sectors
    // therefore still answers get_names, and an unknown name still gives "<UNDEFINED>".
    if (m_metadata == nullptr) MODULE_INTERNAL_ERROR("m_metadata != nullptr");
    return *m_metadata;
}

// An unknown name is an ordinary answer, not an error: the caller gets the text "<UNDEFINED>".
// Names must match a key exactly.
std::string ASM2_METADATA_ACCESSORS::get_value(const std::string& name) const
{
    static const std::string undefined = "<UNDEFINED>";
    const auto found = m_getters.find(name);
    if (found == m_getters.end()) return undefined;
    std::string value;
    found->second(*this, value);
    return value;
}

// ---------------------------------------------------------------- sections

POF_ISECTORS& ASM2_STATE::image_of(HANDLE handle)
{
    POF_ISECTORS* sectors = device_of(handle).get_sectors();
    if (sectors == nullptr) MODULE_INTERNAL_ERROR("sectors != NULL");
    return *sectors;
}

// The first section with exactly this name wins, so later duplicates stay hidden from this lookup,
// though list_firmware_settings still shows them. A miss returns kNotFound as plain text.
std::string ASM2_STATE::get_vsection_text(HANDLE handle, const std::string& name)
{
    const POF_IVSECTIONS& sections = image_of(handle).get_vsections();
    for (std::uint64_t i = 0; i < sections.size(); ++i)
        if (sections.get(i).get_name() == name) return section_text(sections.get(i));
    return kNotFound;
}

std::string ASM2_STATE::get_firmware_data(HANDLE handle, TEXT section)
{
    return get_vsection_text(handle, text_of(section));
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::list_firmware_settings(HANDLE handle)
{
    const POF_IVSECTIONS& sections = image_of(handle).get_vsections();
    LIST texts;
    for (std::uint64_t i = 0; i < sections.size(); ++i) texts.push_back(section_text(sections.get(i)));
    return texts;
}

// Works on an owning copy, since the image hands out its sections as read-only. Only the first
// section with the name changes, which is the same one get_vsection_text finds. When no name
// matches, the image is left untouched and the result is false.
bool ASM2_STATE::set_firmware_data(HANDLE handle, TEXT section, TEXT data)
{
    POF_ISECTORS& image = image_of(handle);
    const std::string name = text_of(section);
    POF_VSECTIONSD copy(image.get_vsections());
    for (std::uint64_t i = 0; i < copy.size(); ++i) {
        if (copy.get(i).get_name() != name) continue;
        // The text itself, not decoded.
        copy.at(i).data() = text_of(data);
        // The copy holds its own bytes, so clearing the image's list cannot affect what
        // set_vsections receives next.
        image.clear_vsections();
        image.set_vsections(copy);
        return true;
    }
    std::cout << "FAIL: Unable to find vsection " << name << std::endl;
    return false;
}

// ---------------------------------------------------------------- metadata

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_metadata_names(HANDLE handle)
{
    // The names do not depend on the image, but the pointer is set here too, so the shared
    // accessor object refers to the handle used last.
    m_metadata_accessors.set_metadata(device_of(handle).get_sectors());
    return m_metadata_accessors.get_names();
}

std::string ASM2_STATE::get_metadata_value(HANDLE handle, TEXT name)
{
    // One accessor object serves all handles, so the image has to be set before each read. Without
    // this step, get_value would answer from the handle of an earlier call.
    m_metadata_accessors.set_metadata(device_of(handle).get_sectors());
    return m_metadata_accessors.get_value(text_of(name));
}

// ---------------------------------------------------------------- register configuration

bool ASM2_STATE::has_acr_section(HANDLE handle)
{
    return get_vsection_text(handle, "ACR_CONFIGURATION") != kNotFound;
}

std::string ASM2_STATE::get_acr_register_value(HANDLE handle, TEXT reg, I32 index)
{
    // The temporary string from text_of lives until the end of the full expression, so the pointer
    // stays valid during the call, and a null reg prints as empty text.
    asm2_print_message(2, "get_acr_register_value - %s , %d", text_of(reg).c_str(), index);
    return has_acr_section(handle) ? "77" : "-1";
}

bool ASM2_STATE::set_acr_register_value(HANDLE handle, TEXT reg, I32 index, I32 value)
{
    asm2_print_message(2, "set_acr_register_value - %s , %d , %d", text_of(reg).c_str(), index, value);
    return has_acr_section(handle);
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::list_acr_sections(HANDLE handle)
{
    return has_acr_section(handle) ? LIST{"sec1"} : LIST{};
}
